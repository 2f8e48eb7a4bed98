// The property windows of materials, geometries and films: header, per-frame
// validation, the two tabs and the view parameters. The field editors of each
// kind: props_material.cpp, props_films.cpp, props_geometry_shape.cpp and
// props_geometry_tree.cpp, over the shared rows of props_rows.h.
//
// Every session call runs inside App::with_gate or inside the validation's try
// block: nothing escapes draw_props. A send refills the forms at once, so list
// loops index and re-check the size, and values are copied before a send.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app.h"
#include "imgui_ext/dock.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "props_rows.h"
#include "python_embed.h"
#include "ui_widgets.h"

namespace lumra_gui {

namespace {

// Counts the terminating zero, so the finished title holds at most 159 bytes of text.
constexpr size_t kTitleBytes = 160;

// ---------------------------------------------------------------- validation

struct PropsValidation {
  // Defaults to valid, so a validation that could not run neither marks a field nor blocks saving.
  bool ok = true;
  std::string message;
  bool name = false, tags = false, thermal = false, relative_air = false, shapes = false, layers = false;
};

// Pushes the form to Python, has it validated there and sorts the error paths into one flag per
// row or list. It runs in each frame that draws the property table. When a call is in flight or
// throws, the default result comes back and the window stays usable.
PropsValidation validate(App& app, const std::string& kind) {
  PropsValidation v;
  if (app.embed.in_flight.load()) return v;
  std::string reply;
  try {
    app.push_shell_to_py(kind);
    reply = py_call_s1(app.embed, "validate_doc", kind);
  } catch (const std::exception&) {
    return v;
  }
  // The fallback is false: a reply without a usable "ok" counts as invalid and disables saving.
  v.ok = json_get_bool(reply, "ok", false);
  std::vector<std::string> errors;
  json_get_object_array(reply, "errors", errors);
  for (const std::string& e : errors) {
    const std::string path = json_get_string(e, "path");
    const std::string message = json_get_string(e, "message");
    // The first error with a text supplies the message; later ones only set their flags.
    if (v.message.empty() && !message.empty()) v.message = message;
    // Plain names must match exactly, while list entries match by pattern: "layers[3]" passes
    // because rfind from position 0 finds "layers[" only at the very start.
    if (path == "name") v.name = true;
    else if (path == "tags") v.tags = true;
    else if (path == "thermal_dispersion") v.thermal = true;
    else if (path == "relative_air") v.relative_air = true;
    else if (path == "shapes") v.shapes = true;
    else if (!path.empty() && path.find(".material") != std::string::npos) v.shapes = true;
    else if (path == "layers" || path.rfind("layers[", 0) == 0) v.layers = true;
  }
  return v;
}

// ---------------------------------------------------------------- property window

// The window title with "*" before its "###" identity, in 160 bytes: a long
// translated title is cut at a character boundary, never the identity.
std::string props_title(const App& app, int k) {
  const KindShell& sh = app.shells[k];
  const std::string full = app.props_window_title(k);
  const std::string id = kPropsImguiId[k];
  // Drops the identity from the end of the full title so that the star can go in between. This
  // relies on the title ending with that identity; a shorter title leaves an empty head.
  std::string head = full.size() >= id.size() ? full.substr(0, full.size() - id.size()) : std::string();
  const std::string star = sh.has_object && sh.dirty && !sh.zero_touch ? "*" : "";
  // With an identity of 20 bytes and a star, 160 - 1 - 20 - 1 leaves 138 bytes for the head. The
  // arithmetic is unsigned, so identity and star together must stay within 159 bytes.
  const size_t room = kTitleBytes - 1 - id.size() - star.size();
  head.resize(utf8_prefix_len(head.c_str(), head.size(), room));
  return head + star + id;
}

// Plain function for the comment filter's callback pointer; ctx must be the App that
// draw_props_tab stores in the filter.
void post_comment_reject(void* ctx, const char* message) {
  static_cast<App*>(ctx)->push_status(MsgWarning, message);
}

void marked_text_row(App& app, const char* label, const char* id, char* buf, size_t size, bool marked,
                     const char* kind) {
  prop_label_err(label, marked);
  if (marked) ImGui::PushStyleColor(ImGuiCol_FrameBg, kMarkedFieldBg);
  const bool changed = ImGui::InputText(id, buf, size);
  // Popped under the same condition as the push: ImGui's style stack must balance, or the colour
  // would leak into later widgets.
  if (marked) ImGui::PopStyleColor();
  // A long name or Categories list is cut in a narrow window.
  cut_field_tooltip(ImGui::GetID(id), buf);
  if (changed) touch(app, kind);
}

// On true the caller must call EndTable; on false it must not. With 300 pixels available the label
// column gets 135, and from about 374 on it stays at 168.
bool begin_props_table(const char* id) {
  // A narrow window still leaves the values more than half of its width.
  const float label_w = std::max(1.0f, std::min(168.0f, 0.45f * ImGui::GetContentRegionAvail().x));
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_w);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

// Draws the rows of the kind, then the messages, the save button and the comment field. The
// validation result from the top feeds the field marks, the messages and the state of the save
// button, so it has to come first.
void draw_props_tab(App& app, int k) {
  const char* kind = kKinds[k];
  KindShell& sh = app.shells[k];
  PropsValidation v;
  bool save_enabled = app.write_ops_allowed();
  if (begin_props_table("##editor_props")) {
    v = validate(app, kind);
    // Each of the three branches below closes this scope exactly once. Materials keep their fields
    // inside it; geometry and films close it before their lists, which therefore aren't greyed by
    // it.
    ImGui::BeginDisabled(!app.writable);
    marked_text_row(app, "name", "##name", sh.name, sizeof sh.name, v.name, kind);
    marked_text_row(app, "Categories", "##tags", sh.tags, sizeof sh.tags, v.tags, kind);
    if (k == KindMaterial) {
      MaterialForm& f = app.material_form;
      prop_label("type");
      const bool type_changed = choice("##mtype", &f.type_idx, kMatTypes, 5);
      // A long type is cut in a narrow window; the preview ends at the arrow button.
      if (f.type_idx >= 0 && f.type_idx < 5)
        cut_field_tooltip(ImGui::GetID("##mtype"), kMatTypes[f.type_idx], ImGui::GetFrameHeight());
      if (type_changed) {
        const std::string type = f.type_idx >= 0 && f.type_idx < 5 ? kMatTypes[f.type_idx] : "";
        // The type is set before the reloads, so that the payload text and the fields are refilled
        // after the change. The lambda holds its own copy of the type, because the reload may
        // alter the form it was read from.
        app.with_gate([&app, type] {
          py_call_v1(app.embed, "set_material_type", type);
          app.reload_payload_buf("material");
          app.reload_material_fields();
          app.mark_editor_dirty("material");
          app.request_doc_recompute(app.shells[KindMaterial].doc_id, 0);
        });
      }
      // Set before draw_material_fields, so the marks match this frame's validation. An incomplete
      // thermal entry marks the field even when Python reports no error for it.
      f.thermal_error = v.thermal || f.thermal_incomplete;
      f.relative_air_error = v.relative_air;
      app.draw_material_fields();
      ImGui::EndDisabled();
    } else if (k == KindGeometry) {
      ImGui::EndDisabled();
      if (v.shapes) {
        value_cell();
        wrapped_colored(kErrorText, v.message.empty() ? tr("err.save.geometry_invalid") : v.message);
      }
      app.draw_geometry_children();
    } else {
      ImGui::EndDisabled();
      if (v.layers) {
        value_cell();
        wrapped_colored(kErrorText, v.message.empty() ? tr("err.save.films_invalid") : v.message);
      }
      app.draw_films_layers_ui(app.writable ? App::FilmsLayersEdit : App::FilmsLayersReadOnly, app.writable);
    }
    ImGui::EndTable();
    if (!v.ok) save_enabled = false;
  }
  ImGui::Separator();
  const FieldRefusal& refusal = app.field_refusal;
  // A refusal counts only for the kind and document it arose in; after another document is opened
  // in this window it no longer shows.
  const bool refused = refusal.kind == k && refusal.doc_id == sh.doc_id && !refusal.message.empty();
  // Shown here only when its field was not drawn (a closed header, a list scrolled away).
  if (refused && refusal.shown_frame != ImGui::GetFrameCount()) wrapped_colored(kErrorText, refusal.message);
  // Skipped when the validator repeats the refusal's text, so the same sentence doesn't stand in
  // the window twice.
  if (!v.ok && !v.message.empty() && !(refused && v.message == refusal.message)) wrapped_colored(kErrorText, v.message);

  ImGui::BeginDisabled(!save_enabled);
  const bool save = ImGui::Button("保存");
  ImGui::EndDisabled();
  // Still refers to the button, since EndDisabled submits no item. Without AllowWhenDisabled a
  // disabled button would report no hover and the reason would never appear.
  if (!app.writable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", app.write_refusal("action.save").c_str());
  if (save) {
    // Set before do_save, so this window's kind is already the active one while the save runs.
    app.active_kind = k;
    app.do_save(kind);
  }

  // Depends on writable alone, not on save_enabled: the comment stays editable while the form is
  // invalid.
  ImGui::BeginDisabled(!app.writable);
  ImGui::Separator();
  ImGui::TextUnformatted("comment");
  // Lives on the stack and is rebuilt each frame; ImGui calls the filter only during the
  // InputTextMultiline call below, so the pointer doesn't outlive it.
  CommentFilterData filter;
  filter.capacity = static_cast<int>(sizeof sh.comment);
  filter.used = static_cast<int>(std::strlen(sh.comment));
  filter.on_reject = post_comment_reject;
  filter.ctx = &app;
  // Fills the rest of the window but never less than 80 pixels: 300 left gives 300, 50 left gives
  // 80 and the window scrolls.
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y);
  if (ImGui::InputTextMultiline("##comment", sh.comment, sizeof sh.comment, ImVec2(-FLT_MIN, h),
                                ImGuiInputTextFlags_CallbackCharFilter, comment_char_filter, &filter))
    touch(app, kind);
  ImGui::EndDisabled();
}

// Raises the value to the minimum only after an edit: typing 1 with a minimum of 3 stores 3, while
// a smaller stored value stays until touched. As v is a reference, it shows the edited value even
// though the widget runs as a sibling argument.
bool min_after_change(bool changed, int& v, int least) {
  if (changed && v < least) v = least;
  return changed;
}

// Sends the view parameters before the recompute, which would otherwise work with the old ones.
// The document id is copied first because the push may refill the shell.
void view_written(App& app, const char* kind, int k) {
  const std::string doc = app.shells[k].doc_id;
  app.with_gate([&app, kind, doc] {
    app.push_view_to_py(kind);
    app.recompute_doc_editors(doc);
  });
}

bool float_pair(const char* id, float& a, float& b, const char* fmt) {
  // InputFloat2 needs two adjacent floats, and a and b may be separate members; they are written
  // back only on an edit.
  float v[2] = {a, b};
  if (!ImGui::InputFloat2(id, v, fmt)) return false;
  a = v[0];
  b = v[1];
  return true;
}

// The field stores the item's text, not its index. Taking the array by reference keeps sizeof at
// 32, where a pointer would give the pointer's size.
bool text_choice(const char* id, char (&field)[32], const char* const* items, int n, int current) {
  int idx = current;
  if (!ImGui::Combo(id, &idx, items, n)) return false;
  copy_utf8_cut(field, sizeof field, items[idx]);
  return true;
}

// Below the view table, where the value column would cut it.
void roi_button(App& app, const char* kind) {
  if (ImGui::Button("计算 boundingbox")) app.load_default_roi(kind);
  cut_label_tooltip("计算 boundingbox");
}

// Gathers the edits of a frame into one flag and sends them once after the table. The |= operator
// doesn't short-circuit, so every row is still drawn after one has changed.
void draw_vis_tab(App& app, int k) {
  bool changed = false;
  if (k == KindGeometry) {
    ViewParams& v = app.shells[KindGeometry].view;
    if (begin_props_table("##vis_params")) {
      prop_label("λ (µm)");
      changed |= ImGui::InputFloat("##wl", &v.wavelength_um, 0, 0, "%.3f");
      prop_label("nx ny");
      int nxy[2] = {v.nx, v.ny};
      if (ImGui::InputInt2("##nxy", nxy)) {
        v.nx = nxy[0];
        v.ny = nxy[1];
        changed = true;
      }
      prop_label("ROI x0 x1 (µm)");
      changed |= float_pair("##roi_x", v.x0, v.x1, "%.3f");
      prop_label("ROI y0 y1 (µm)");
      changed |= float_pair("##roi_y", v.y0, v.y1, "%.3f");
      prop_label("raster_method");
      // Any text other than "overlap" shows as the first entry; the stored text is replaced only
      // when the user picks one.
      changed |= text_choice("##raster", v.raster_method, kRasterModes, 2,
                             std::strcmp(v.raster_method, "overlap") == 0 ? 1 : 0);
      prop_label("mesh_n_u");
      changed |= min_after_change(ImGui::InputInt("##mesh_nu", &v.mesh_n_u, 1, 100), v.mesh_n_u, 3);
      prop_label("mesh_n_v");
      changed |= min_after_change(ImGui::InputInt("##mesh_nv", &v.mesh_n_v, 1, 100), v.mesh_n_v, 3);
      ImGui::EndTable();
      roi_button(app, "geometry");
    }
    if (changed) view_written(app, "geometry", KindGeometry);
  } else if (k == KindMaterial) {
    MaterialForm& f = app.material_form;
    if (begin_props_table("##vis_mat")) {
      prop_label("温度");
      static const char* const kTempModes[2] = {"使用材料参考温度", "指定温度 (°C)"};
      int mode = f.plot_T_use_ref ? 0 : 1;
      if (ImGui::Combo("##plot_t_mode", &mode, kTempModes, 2)) {
        f.plot_T_use_ref = mode == 0;
        changed = true;
      }
      // Tested after the combo has written the flag, so the temperature row appears or vanishes in
      // the same frame. The hidden value is kept.
      if (!f.plot_T_use_ref) {
        prop_label("指定温度 (°C)");
        changed |= ImGui::InputFloat("##plot_t", &f.plot_T, 0, 0, "%.6g");
      }
      prop_label("大气压 (atm)");
      changed |= ImGui::InputFloat("##plot_p", &f.plot_P_atm, 0, 0, "%.6g");
      prop_label("均匀网格点数");
      changed |= min_after_change(ImGui::InputInt("##plot_n", &f.plot_n, 0, 0), f.plot_n, 2);
      ImGui::EndTable();
    }
    if (changed) view_written(app, "material", KindMaterial);
    ImGui::TextDisabled("均匀网格点数用于公式/显式 wl 窗与采样表域均分；右轴 k/α 在展示窗右键切换。");
  } else {
    ViewParams& v = app.shells[KindFilms].view;
    if (begin_props_table("##vis_films")) {
      static const char* const kFilmsModes[3] = {"layers_3d", "coating_xz", "coating_stack"};
      prop_label("films_mode");
      // An unknown mode falls back to index 0, "layers_3d", for display without changing the
      // stored text.
      const int cur = std::strcmp(v.films_mode, "coating_xz") == 0      ? 1
                      : std::strcmp(v.films_mode, "coating_stack") == 0 ? 2
                                                                        : 0;
      changed |= text_choice("##fmode", v.films_mode, kFilmsModes, 3, cur);
      prop_label("ROI x0 x1 (µm)");
      changed |= float_pair("##froi_x", v.x0, v.x1, "%.3f");
      prop_label("ROI y0 y1 (µm)");
      changed |= float_pair("##froi_y", v.y0, v.y1, "%.3f");
      prop_label("halfspace_margin (µm)");
      changed |= ImGui::InputFloat("##fhm", &v.films_halfspace_margin, 0, 0, "%.3f");
      prop_label("mesh_n_u");
      changed |= min_after_change(ImGui::InputInt("##fmesh_nu", &v.mesh_n_u, 1, 100), v.mesh_n_u, 3);
      prop_label("mesh_n_v");
      changed |= min_after_change(ImGui::InputInt("##fmesh_nv", &v.mesh_n_v, 1, 100), v.mesh_n_v, 3);
      ImGui::EndTable();
      roi_button(app, "films");
    }
    if (changed) view_written(app, "films", KindFilms);
  }
}

}  // namespace

// Draws the window of one kind, 0 to 2, and handles the focus request and the refused field before
// the tabs. Once dock::Begin has run, every way out passes through dock::End.
void App::draw_props(int k) {
  if (k < 0 || k > 2) return;
  KindShell& sh = shells[k];
  if (!show_props_panel || !sh.props_open) return;
  const std::string title = props_title(*this, k);
  const bool shown = dock::Begin(title.c_str(), &sh.props_open);
  if (props_focus_request == k) {
    // Cleared before raising, so the request acts once and doesn't pull the window forward in
    // every frame.
    props_focus_request = -1;
    raise_current_window_among_dock_peers();
  }
  if (!shown) {
    dock::End();
    return;
  }
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) active_kind = k;
  field_refusal.due = false;
  if (field_refusal.kind == k && field_refusal.field && ImGui::GetActiveID() != field_refusal.field) {
    // The refused field was left: it shows the stored value again; the message stays.
    if (!field_refusal.shown_at) field_refusal.shown_at = field_refusal.field;
    // Zeroed so the reload runs once, not in each later frame; shown_at keeps the id of the field
    // first.
    field_refusal.field = 0;
    with_gate([this, k] {
      if (k == KindMaterial) reload_material_fields();
      else if (k == KindGeometry) {
        reload_geometry_child_fields();
        reload_geometry_nest_fields();
      } else {
        reload_films_layer_fields();
      }
    });
  }
  if (!sh.has_object) {
    ImGui::TextDisabled("未打开对象。从左树选择或菜单新建。");
  } else if (ImGui::BeginTabBar("##props_tabs")) {
    // True only for the selected tab, so the validation in draw_props_tab doesn't run while the
    // view tab is in front.
    if (ImGui::BeginTabItem("属性")) {
      draw_props_tab(*this, k);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("可视化")) {
      draw_vis_tab(*this, k);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  dock::End();
}

}  // namespace lumra_gui
