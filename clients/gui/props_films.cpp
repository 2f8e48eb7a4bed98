// The films editors: the layer list with its add, remove, move and reverse,
// and the selected layer's fields with its sub-coatings.
#include <imgui.h>

#include <string>

#include "app.h"
#include "gui_py_bridge.h"
#include "props_rows.h"
#include "ui_widgets.h"

namespace lumra_gui {

// ---------------------------------------------------------------- films layers and coatings

namespace {

// field: the text field that sent the value, taken right after its widget.
void send_films(App& app, const std::string& path, const std::string& value,
                ImGuiID field = App::edited_text_field()) {
  // The lambda holds path and value by reference, so it must not be kept after this call returns.
  // The default for field is evaluated anew at each call, so a caller that draws another widget
  // before sending has to save the id and pass it in.
  app.with_field_gate(KindFilms, field, path + "|" + value, [&app, &path, &value] { app.set_films_field(path, value); });
}

}  // namespace

// Both arguments come from writable, so the mode and the flag agree on this route; a direct call
// to draw_films_layers_ui can set them apart.
void App::draw_films_layers() { draw_films_layers_ui(writable ? FilmsLayersEdit : FilmsLayersReadOnly, writable); }

// The mode decides on moving, adding, deleting and field editing, while writable_now counts only
// for the reversal button. With FilmsLayersReadOnly and writable_now true, reversal is the one
// edit left enabled.
void App::draw_films_layers_ui(FilmsLayersMode mode, bool writable_now) {
  FilmsForm& f = films_form;
  const bool edit = mode == FilmsLayersEdit;
  prop_label("层");
  int clicked = -1, from = -1, to = -1;
  // The list gets the FILMS_LAYER tag in edit mode only. A from still at -1 afterwards means there
  // is no move to carry out.
  clicked = draw_pick_list("##films_layers", 120, f.layer_labels, f.layer_sel, edit ? "FILMS_LAYER" : nullptr, &from, &to);
  if (clicked >= 0) {
    // The coating index belongs to the layer that was selected before, so it is dropped before the
    // new layer's fields are loaded.
    f.coat_sel = -1;
    f.layer_sel = clicked;
    with_gate([this] { reload_films_layer_fields(); });
  }
  if (from >= 0) {
    structure_action(
        *this, KindFilms, [&] { py_call_v2(embed, "move_films_layer", std::to_string(from), std::to_string(to)); },
        [&] {
          // The reloads take no index, so the selection is set to the moved layer's new place
          // before they run.
          f.layer_sel = to;
          f.coat_sel = -1;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }

  ImGui::BeginDisabled(!edit);
  // The index is used on kFilmsAddTypes below, which is shown with four entries; a stray -1 or 4
  // falls back to 0.
  if (f.add_type_idx < 0 || f.add_type_idx >= 4) f.add_type_idx = 0;
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##films_add_type", &f.add_type_idx, kFilmsAddTypes, 4);
  add_material_row(*this, "##films_add_mat", f.add_material, sizeof f.add_material, "选材料##films_add",
                   RefPickFilmsAddMaterial);
  // Only the types at index 1 and 2 take a geometry. For the other two the typed geometry stays in
  // its buffer, but an empty string is passed on.
  const bool with_geometry = f.add_type_idx == 1 || f.add_type_idx == 2;
  if (with_geometry) {
    ImGui::SetNextItemWidth(field_width(80));
    ImGui::InputText("##films_add_geo", f.add_geometry, sizeof f.add_geometry);
    same_line_if_room(button_width("选几何##films_add"));
    if (ImGui::Button("选几何##films_add")) open_geometry_ref_picker(RefPickFilmsAddGeometry);
  }
  if (ImGui::Button("添加")) {
    const std::string type = kFilmsAddTypes[f.add_type_idx];
    const std::string material = f.add_material;
    const std::string geometry = with_geometry ? f.add_geometry : "";
    structure_action(
        *this, KindFilms, [&] { py_call_v3(embed, "add_films_layer", type, material, geometry); },
        [&] {
          reload_films_layers();
          f.coat_sel = -1;
          // The count is read after the reload, so it includes the new layer: three layers become
          // four and index 3 is selected.
          f.layer_sel = static_cast<int>(f.layer_labels.size()) - 1;
          reload_films_layer_fields();
        });
  }
  same_line_if_room(button_width("删除选中"));
  ImGui::BeginDisabled(f.layer_sel < 0);
  if (ImGui::Button("删除选中")) {
    const int before = static_cast<int>(f.layer_labels.size());
    structure_action(
        *this, KindFilms, [&] { py_call_v1(embed, "remove_films_layer", std::to_string(f.layer_sel)); },
        [&] {
          // Runs before the reloads, so the index already fits the shorter list. Of three layers,
          // deleting index 2 selects 1, deleting index 0 keeps 0 and so selects the follower, and
          // deleting a sole layer gives -1, no selection.
          if (f.layer_sel >= before - 1) --f.layer_sel;
          f.coat_sel = -1;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }
  ImGui::EndDisabled();
  ImGui::EndDisabled();

  same_line_if_room(button_width("整体逆序"));
  // This button lies outside the edit block closed above, which lets writable_now enable it on its
  // own. Fewer than two layers leave nothing to reverse.
  ImGui::BeginDisabled(f.layer_labels.size() < 2 || (!edit && !writable_now));
  if (ImGui::Button("整体逆序")) {
    const int n = static_cast<int>(f.layer_labels.size());
    const int m = static_cast<int>(f.coat_labels.size());
    // The selection follows its entry to the mirrored place: of four layers, index 1 becomes 4 - 1
    // - 1 = 2. A selection of -1 stays -1. Both indices are worked out here, while the lists still
    // have the counts from before the reversal.
    const int layer = f.layer_sel >= 0 && n > 0 ? n - 1 - f.layer_sel : f.layer_sel;
    const int coat = f.coat_sel >= 0 && m > 0 ? m - 1 - f.coat_sel : f.coat_sel;
    with_gate([&] {
      // This action uses with_gate rather than structure_action, so it does the surrounding steps
      // itself: push the shell first, reverse, reload the payload and the lists, then mark the
      // editor dirty and ask for a recompute.
      push_shell_to_py("films");
      py_call_v(embed, "reverse_films_layers");
      // The remap waits for the reversal: a refused one keeps the selection on the entries shown.
      f.layer_sel = layer;
      f.coat_sel = coat;
      reload_payload_buf("films");
      reload_films_layers();
      reload_films_layer_fields();
      mark_editor_dirty("films");
      request_doc_recompute(shells[KindFilms].doc_id, 0);
    });
  }
  ImGui::EndDisabled();

  separator_text("选中项参数");
  draw_films_layer_fields_ui(edit);
}

void App::draw_films_layer_fields() { draw_films_layer_fields_ui(writable); }

// Any return placed after BeginDisabled has to call EndDisabled first, as the branch for plain
// layers and the one without a selected coating do.
void App::draw_films_layer_fields_ui(bool editable) {
  FilmsForm& f = films_form;
  if (f.layer_sel < 0) {
    ImGui::TextDisabled("未选中层");
    return;
  }
  prop_label("type");
  ImGui::TextUnformatted(f.type[0] ? f.type : "?");
  if (!f.editable) {
    value_cell();
    ImGui::TextWrapped("%s", f.message[0] ? f.message : "不可编辑");
    return;
  }
  const std::string type = f.type;
  ImGui::BeginDisabled(!editable);
  if (type != "coating_group") {
    prop_label("depth (µm)");
    // The widget edits a copy. The form's depth is not written here, so the next frame starts
    // again from whatever the form then holds.
    float d = f.depth;
    if (typed(*this, ImGui::InputFloat("##films_d", &d, 0.01f, 0.1f, "%.6g"))) send_films(*this, "depth", field_value(d));
    prop_label("is_incoherent");
    bool inc = f.is_incoherent;
    if (ImGui::Checkbox("##films_inc", &inc)) send_films(*this, "is_incoherent", field_value(inc));
    ref_row(*this, "films_layer_mat", "background_material", "##films_layer_mat", f.background_material, "选材料",
            "material", [this] { open_material_ref_picker(RefPickFilmsLayerMaterial); });
    if (type == "media" || type == "scatterer")
      ref_row(*this, "films_layer_geo", "geometry $ref", "##films_layer_geo", f.geometry, "选几何", "geometry",
              [this] { open_geometry_ref_picker(RefPickFilmsLayerGeometry); });
    ImGui::EndDisabled();
    return;
  }

  prop_label("repeat");
  int repeat = f.repeat;
  if (typed(*this, ImGui::InputInt("##films_repeat", &repeat, 1, 100))) {
    // Typing or stepping can give 0 or a negative number; it is raised to 1 before sending, so an
    // entry of 0 is sent as 1.
    if (repeat < 1) repeat = 1;
    send_films(*this, "repeat", field_value(repeat));
  }
  ImGui::EndDisabled();

  value_cell();
  separator_text("子 coating");
  int clicked = -1, from = -1, to = -1;
  // The list is drawn between two disabled blocks, so a coating can still be selected and looked
  // at when editing is off.
  clicked = draw_pick_list("##films_coats", 90, f.coat_labels, f.coat_sel, editable ? "FILMS_COAT" : nullptr, &from, &to);
  if (clicked >= 0) {
    f.coat_sel = clicked;
    with_gate([this] { reload_films_layer_fields(); });
  }
  if (from >= 0) {
    structure_action(
        *this, KindFilms,
        [&] {
          py_call_v3(embed, "move_films_coating", std::to_string(f.layer_sel), std::to_string(from),
                     std::to_string(to));
        },
        [&] {
          f.coat_sel = to;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }

  ImGui::BeginDisabled(!editable);
  if (ImGui::Button("添加子 coating")) {
    // The material comes from the same input as the one for adding a layer; coatings have no input
    // of their own for it.
    const std::string material = f.add_material;
    structure_action(
        *this, KindFilms, [&] { py_call_v2(embed, "add_films_coating", std::to_string(f.layer_sel), material); },
        [&] {
          reload_films_layers();
          reload_films_layer_fields();
          // The fields are loaded twice on purpose: the count needs the refreshed labels, and only
          // then is the index known whose fields the second load brings in. Two coatings become
          // three and index 2 is selected.
          f.coat_sel = static_cast<int>(f.coat_labels.size()) - 1;
          reload_films_layer_fields();
        });
  }
  same_line_if_room(button_width("删除子 coating"));
  // A group keeps at least one coating, so the button is off when just one is left.
  ImGui::BeginDisabled(f.coat_sel < 0 || f.coat_labels.size() <= 1);
  if (ImGui::Button("删除子 coating")) {
    const int before = static_cast<int>(f.coat_labels.size());
    structure_action(
        *this, KindFilms,
        [&] {
          py_call_v2(embed, "remove_films_coating", std::to_string(f.layer_sel), std::to_string(f.coat_sel));
        },
        [&] {
          // Since two or more coatings were listed when the button was enabled, this cannot fall
          // below 0: of two, deleting index 1 selects 0.
          if (f.coat_sel >= before - 1) --f.coat_sel;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }
  ImGui::EndDisabled();

  if (f.coat_sel < 0) {
    ImGui::TextDisabled("未选中子 coating");
    ImGui::EndDisabled();
    return;
  }
  // For coating 2 the depth goes to "coatings.2.depth". The path holds no layer index.
  const std::string coat = "coatings." + std::to_string(f.coat_sel);
  prop_label("depth (µm)");
  float d = f.coat_depth;
  if (typed(*this, ImGui::InputFloat("##films_coat_d", &d, 0.01f, 0.1f, "%.6g"))) send_films(*this, coat + ".depth", field_value(d));
  prop_label("is_incoherent");
  bool inc = f.coat_incoherent;
  if (ImGui::Checkbox("##films_coat_inc", &inc)) send_films(*this, coat + ".is_incoherent", field_value(inc));
  ref_row(*this, "films_coat_mat", "background_material", "##films_coat_mat", f.coat_material, "选材料", "material",
          [this] { open_material_ref_picker(RefPickFilmsCoatMaterial); });
  ImGui::EndDisabled();
}

}  // namespace lumra_gui
