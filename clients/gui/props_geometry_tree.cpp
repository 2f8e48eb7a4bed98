// The geometry children and their nesting: the collection's dimension, the
// child list and the nested list with their add and remove.
#include <imgui.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "app.h"
#include "gui_py_bridge.h"
#include "props_rows.h"
#include "ui_widgets.h"

namespace lumra_gui {

// ---------------------------------------------------------------- geometry children and nesting

namespace {

// Callers set child_sel and nest_sel first, since the reloads take no index. The nested list is
// reloaded before the fields of its selected entry.
void reload_selected_shapes(App& app) {
  app.reload_geometry_child_fields();
  app.reload_geometry_nest();
  app.reload_geometry_nest_fields();
}

}  // namespace

void App::draw_geometry_children() {
  GeometryForm& g = geometry_form;
  prop_label("子形");
  if (!g.is_collection) {
    ImGui::TextWrapped("根类型 %s 非 geometry_collection，不可加/编子形", g.root_type.empty() ? "?" : g.root_type.c_str());
    return;
  }
  if (!g.error.empty()) {
    wrapped_colored(kErrorText, g.error);
    return;
  }

  ImGui::TextUnformatted("维度");
  ImGui::SameLine();
  ImGui::BeginDisabled(!writable);
  // The buttons only record the choice; the change runs further down, after the disabled block has
  // been closed.
  std::string dim_pick;
  if (g.dim_locked) {
    ImGui::TextDisabled("%s（已锁定）", g.dim.c_str());
  } else {
    if (ImGui::RadioButton("2D", g.dim == "2d")) dim_pick = "2d";
    ImGui::SameLine();
    if (ImGui::RadioButton("3D", g.dim == "3d")) dim_pick = "3d";
    if (g.dim == "empty") ImGui::TextDisabled("（添加前须选择维度）");
  }
  ImGui::EndDisabled();
  if (!dim_pick.empty()) {
    with_gate([&] {
      py_call_v1(embed, "set_geometry_collection_dim", dim_pick);
      reload_geometry_shapes();
      // Both indices point into tables that depend on the dimension, so an old index could name a
      // different type after the switch.
      g.add_type_idx = 0;
      g.nest_add_type_idx = 0;
      request_doc_recompute(shells[KindGeometry].doc_id, 0);
    });
  }

  const int clicked = draw_pick_list("##geo_shapes", 120, g.child_labels, g.child_sel);
  if (clicked >= 0) {
    g.child_sel = clicked;
    // The nested index refers to the previous child's list and means nothing for the new one.
    g.nest_sel = -1;
    with_gate([this] { reload_selected_shapes(*this); });
  }

  const bool three = g.dim == "3d";
  const bool dim_ok = three || g.dim == "2d";
  // While the dimension is neither 2d nor 3d the flat table is shown, but dim_ok keeps the add
  // controls disabled.
  const char* const* table = three ? kGeoAddTypes3d : kGeoAddTypes2d;
  const int count = three ? 9 : 6;
  // Has to come before the table is indexed below: index 8 is valid among the nine solid types but
  // lies past the six flat ones, so it becomes 0.
  if (g.add_type_idx < 0 || g.add_type_idx >= count) g.add_type_idx = 0;
  ImGui::BeginDisabled(!(dim_ok && writable));
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##geo_add_type", &g.add_type_idx, table, count);
  // A collection takes no material, so its row is hidden and an empty string is passed, whatever
  // the buffer still holds.
  const bool collection = std::strcmp(table[g.add_type_idx], "collection") == 0;
  if (!collection) {
    add_material_row(*this, "##geo_add_mat", g.add_material, sizeof g.add_material, "选材料##add",
                     RefPickGeoAddMaterial);
  }
  same_line_if_room(button_width("添加"));
  if (ImGui::Button("添加")) {
    const std::string type = table[g.add_type_idx];
    const std::string material = collection ? "" : g.add_material;
    structure_action(
        *this, KindGeometry, [&] { py_call_v2(embed, "add_geometry_child", type, material); },
        [&] {
          reload_geometry_shapes();
          g.nest_sel = -1;
          // Counted after the list reload, so this selects the last entry: two children become
          // three and index 2 is selected.
          g.child_sel = static_cast<int>(g.child_labels.size()) - 1;
          reload_selected_shapes(*this);
        });
  }
  ImGui::EndDisabled();
  same_line_if_room(button_width("删除选中"));
  ImGui::BeginDisabled(!writable || g.child_sel < 0);
  if (ImGui::Button("删除选中")) {
    const int before = static_cast<int>(g.child_labels.size());
    const int sel = g.child_sel;
    structure_action(
        *this, KindGeometry, [&] { py_call_v1(embed, "remove_geometry_child", std::to_string(sel)); },
        [&] {
          // Of three children, deleting index 2 selects 1, while deleting index 0 keeps 0, now the
          // next child. Deleting the only one gives -1 and the hint for no selection.
          if (g.child_sel >= before - 1) --g.child_sel;
          g.nest_sel = -1;
          reload_geometry_shapes();
          reload_selected_shapes(*this);
        });
  }
  ImGui::EndDisabled();

  separator_text("选中项参数");
  // The field editor does not test writable itself; this block is what disables it in a read-only
  // document.
  ImGui::BeginDisabled(!writable);
  if (g.child_sel < 0) ImGui::TextDisabled("未选中子形");
  else draw_geometry_leaf_fields(false);
  ImGui::EndDisabled();
  draw_geometry_nest();
}

void App::draw_geometry_nest() {
  GeometryForm& g = geometry_form;
  if (g.child_sel < 0 || !g.nest_ok) return;
  value_cell();
  separator_text("嵌套子形 (children)");
  const int clicked = draw_pick_list("##geo_nest", 100, g.nest_labels, g.nest_sel);
  if (clicked >= 0) {
    g.nest_sel = clicked;
    with_gate([this] { reload_geometry_nest_fields(); });
  }

  const bool three = g.dim == "3d";
  const bool dim_ok = three || g.dim == "2d";
  const char* const* table = three ? kGeoNestAddTypes3d : kGeoNestAddTypes2d;
  const int count = three ? 8 : 5;
  // The nested tables are one entry shorter than those for children, eight and five, so this index
  // has its own limit.
  if (g.nest_add_type_idx < 0 || g.nest_add_type_idx >= count) g.nest_add_type_idx = 0;
  ImGui::BeginDisabled(!writable);
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##geo_nest_add_type", &g.nest_add_type_idx, table, count);
  add_material_row(*this, "##geo_nest_add_mat", g.nest_add_material, sizeof g.nest_add_material, "选材料##nest_add",
                   RefPickGeoNestAddMaterial);
  same_line_if_room(button_width("添加嵌套"));
  ImGui::BeginDisabled(!dim_ok);
  if (ImGui::Button("添加嵌套")) {
    // The new shape goes under the selected nested one. Without a valid selection the parent path
    // is empty and only the child index is given.
    const bool has_parent = g.nest_sel >= 0 && g.nest_sel < static_cast<int>(g.nest_paths.size());
    const std::string parent = has_parent ? g.nest_paths[static_cast<size_t>(g.nest_sel)] : "";
    const std::string type = table[g.nest_add_type_idx];
    const std::string material = g.nest_add_material;
    const std::string child = std::to_string(g.child_sel);
    structure_action(
        *this, KindGeometry, [&] { py_call_v4(embed, "add_geometry_nest_child", child, parent, type, material); },
        [&] {
          reload_geometry_shapes();
          reload_geometry_child_fields();
          reload_geometry_nest();
          // The labels must be rebuilt before they are counted, and the selection set before the
          // last reload, which brings in the new entry's fields.
          g.nest_sel = static_cast<int>(g.nest_labels.size()) - 1;
          reload_geometry_nest_fields();
        });
  }
  ImGui::EndDisabled();
  same_line_if_room(button_width("删除嵌套"));
  ImGui::BeginDisabled(g.nest_sel < 0);
  // The disabled block covers only a missing selection; this test also keeps the index within
  // nest_paths, which is read just below.
  if (ImGui::Button("删除嵌套") && g.nest_sel < static_cast<int>(g.nest_paths.size())) {
    const int before = static_cast<int>(g.nest_labels.size());
    const std::string path = g.nest_paths[static_cast<size_t>(g.nest_sel)];
    const std::string child = std::to_string(g.child_sel);
    structure_action(
        *this, KindGeometry, [&] { py_call_v2(embed, "remove_geometry_nest_child", child, path); },
        [&] {
          // Deleting the last of four entries moves the selection from 3 to 2, and deleting a sole
          // entry gives -1.
          if (g.nest_sel >= before - 1) --g.nest_sel;
          reload_geometry_shapes();
          reload_selected_shapes(*this);
        });
  }
  ImGui::EndDisabled();
  // The selection is tested afresh, since the deletion above may have cleared it in this frame.
  if (g.nest_sel >= 0) {
    separator_text("选中嵌套参数");
    draw_geometry_leaf_fields(true);
  }
  // Closes the block opened before the type combo, which therefore covers the nested shape's
  // fields too.
  ImGui::EndDisabled();
}

}  // namespace lumra_gui
