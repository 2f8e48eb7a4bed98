// The property windows of materials, geometries and films: header, per-frame
// validation, the field editors of each kind and the view parameters.
//
// Index:
//   shared helpers (sends, rows, text fields)
//   property window and its two tabs
//   material field editors
//   films layers and coatings
//   geometry shape fields, generatrix and axial source
//   geometry children and nesting
//
// Every session call runs inside App::with_gate or inside the validation's try
// block: nothing escapes draw_props. A send refills the forms at once, so list
// loops index and re-check the size, and values are copied before a send.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "imgui_ext/dock.h"
#include "file_picker.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "ui_widgets.h"

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- shared helpers

const ImVec4 kErrorText(1.0f, 0.35f, 0.25f, 1.0f);
const ImVec4 kMarkedFieldBg(0.45f, 0.12f, 0.10f, 0.90f);
const ImVec4 kThermalErrorText(1.0f, 0.4f, 0.2f, 1.0f);
constexpr size_t kTitleBytes = 160;
constexpr size_t kCallbackSourceBytes = 16384;
constexpr const char* kRefTooltip = "单击预览 / 双击固定（不切换属性页）";

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Sends fields of the shape drawn (the nested one when nest) as one field edit,
// right after the widget that changed them; one setter call per field, in order.
struct FieldSend {
  App& app;
  bool nest;
  void operator()(const std::string& path, const std::string& value) const { all({{path, value}}); }
  void all(const FieldList& fields) const {
    std::string sent;
    for (const auto& [path, value] : fields) sent += path + "|" + value + "|";
    app.with_field_gate(1, App::edited_text_field(), sent, [this, &fields] {
      for (const auto& [path, value] : fields) {
        if (nest) app.set_geo_nest_field(path, value);
        else app.set_geo_field(path, value);
      }
    });
  }
};

// A new row whose label cell stays empty; the value cell is current.
void value_cell() {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(1);
}

// Rows of add controls flow on to the next line where the cell is too narrow.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Keeps the next item on this line when `width` more pixels fit before the cell's edge.
void same_line_if_room(float width) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
}

// A field as wide as the room left beside `reserve` pixels, or the whole room
// when that would leave it narrower than a short key.
float field_width(float reserve) {
  constexpr float kMinField = 100.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  return avail - reserve >= kMinField ? avail - reserve : avail;
}

// A collapsing header whose label shows whole in a tooltip when its frame cuts it.
bool header(const char* label) {
  const bool open = ImGui::CollapsingHeader(label);
  if (ImGui::IsItemHovered()) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float text_x = ImGui::GetItemRectMin().x + ImGui::GetFontSize() + 3 * st.FramePadding.x;  // after the arrow
    const float end = std::min(ImGui::GetItemRectMax().x, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
    cut_text_tooltip(true, label, ImGui::FindRenderedTextEnd(label), end - text_x);
  }
  return open;
}

// A list entry whose label its list cuts shows whole in a tooltip (not while dragging).
void entry_tooltip(const char* label) {
  if (!ImGui::IsItemHovered() || ImGui::GetDragDropPayload()) return;
  const float end = std::min(ImGui::GetItemRectMax().x, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
  cut_text_tooltip(true, label, ImGui::FindRenderedTextEnd(label), end - ImGui::GetItemRectMin().x);
}

// The text of the last item (field `id`), drawn from the frame's padding and
// cut `trail` pixels before its right end, shows whole in a tooltip when its
// frame cuts it; not while it is typed into.
void cut_field_tooltip(ImGuiID id, const char* text, float trail = 0.0f) {
  if (ImGui::GetItemID() != id || ImGui::IsItemActive() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    return;
  const float start = ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x;
  const float end = std::min(ImGui::GetItemRectMax().x - trail, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
  cut_text_tooltip(true, text, nullptr, end - start);
}

void wrapped_colored(const ImVec4& color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Combo that reports only a pick of another entry.
bool choice(const char* id, int* idx, const char* const* items, int n) {
  const int before = *idx;
  ImGui::Combo(id, idx, items, n);
  return *idx != before;
}

bool choice(const char* id, int* idx, const std::vector<std::string>& items) {
  const int before = *idx;
  auto getter = [](void* data, int i, const char** out) {
    *out = (*static_cast<const std::vector<std::string>*>(data))[static_cast<size_t>(i)].c_str();
    return true;
  };
  ImGui::Combo(id, idx, getter, const_cast<std::vector<std::string>*>(&items), static_cast<int>(items.size()));
  return *idx != before;
}

template <size_t N>
int index_of(const char* text, const char* const (&table)[N], int def) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(text, table[i]) == 0) return static_cast<int>(i);
  return def;
}

bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// A multi-line field on a text held whole, at most cap - 1 bytes, cut at a
// character boundary; true when the text changed.
bool text_multiline(const char* id, std::string& text, size_t cap, const ImVec2& size) {
  static std::vector<char> buf;
  buf.assign(cap, '\0');
  copy_utf8_cut(buf.data(), cap, text);
  if (!ImGui::InputTextMultiline(id, buf.data(), cap, size)) return false;
  text = buf.data();
  return true;
}

// The refused field is framed in the error colour while it is being typed
// into, and the refusal's message is shown right under it, also once it was
// left; with line_ends false the message waits for the last field of the
// line. The last item stays the field; returns changed.
bool typed(App& app, bool changed, bool line_ends = true) {
  FieldRefusal& r = app.field_refusal;
  ImGuiContext& g = *GImGui;
  const ImGuiID id = ImGui::GetItemID();
  const ImGuiWindow* w = g.CurrentWindow;
  const ImVec2 pos(g.LastItemData.Rect.Min.x - w->DC.CursorStartPos.x, g.LastItemData.Rect.Min.y - w->DC.CursorStartPos.y);
  if (r.field && id == r.field) {
    w->DrawList->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(kErrorText),
                         ImGui::GetStyle().FrameRounding, 0, 2.0f);
    r.shown_at = id;
    r.shown_window = w->ID;
    r.shown_pos = pos;
  }
  // A field of several inputs has no id of its own once none of them is active.
  const bool under = id ? id == r.shown_at
                        : r.shown_window == w->ID && pos.x == r.shown_pos.x && pos.y == r.shown_pos.y;
  const bool current = !r.message.empty() && r.kind >= 0 && r.kind <= 2 && r.doc_id == app.shells[r.kind].doc_id;
  if (current && (under || r.due)) {
    r.due = !line_ends;
    if (line_ends) {
      const ImGuiLastItemData field = g.LastItemData;
      wrapped_colored(kErrorText, r.message);
      g.LastItemData = field;
      r.shown_frame = ImGui::GetFrameCount();
    }
  }
  return changed;
}

void touch(App& app, const char* kind) {
  app.with_gate([&app, kind] { app.mark_editor_dirty(kind); });
}

// The preview and pin requests of a reference field: a double-click pins.
void ref_requests(App& app, const char* kind, const char* key, bool clicked, bool dblclicked) {
  const std::string k = key;
  if (dblclicked) app.do_pin_ref(kind, k);
  else if (clicked) app.do_reveal_ref(kind, k);
}

// A read-only reference row whose button opens a picker.
void ref_row(App& app, const char* scope, const char* label, const char* id, char* buf, const char* button,
             const char* kind, const std::function<void()>& open_picker) {
  ImGui::PushID(scope);
  bool clicked = false, dbl = false;
  const bool pressed = draw_ref_picker_row(label, id, buf, 512, button, true, false, &clicked, &dbl);
  ImGui::PopID();
  if (pressed) open_picker();
  else ref_requests(app, kind, buf, clicked, dbl);
}

// ---------------------------------------------------------------- validation

struct PropsValidation {
  bool ok = true;
  std::string message;
  bool name = false, tags = false, thermal = false, relative_air = false, shapes = false, layers = false;
};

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
  v.ok = json_get_bool(reply, "ok", false);
  std::vector<std::string> errors;
  json_get_object_array(reply, "errors", errors);
  for (const std::string& e : errors) {
    const std::string path = json_get_string(e, "path");
    const std::string message = json_get_string(e, "message");
    if (v.message.empty() && !message.empty()) v.message = message;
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
  std::string head = full.size() >= id.size() ? full.substr(0, full.size() - id.size()) : std::string();
  const std::string star = sh.has_object && sh.dirty && !sh.zero_touch ? "*" : "";
  const size_t room = kTitleBytes - 1 - id.size() - star.size();
  head.resize(utf8_prefix_len(head.c_str(), head.size(), room));
  return head + star + id;
}

void post_comment_reject(void* ctx, const char* message) {
  static_cast<App*>(ctx)->push_status(MsgWarning, message);
}

void marked_text_row(App& app, const char* label, const char* id, char* buf, size_t size, bool marked,
                     const char* kind) {
  prop_label_err(label, marked);
  if (marked) ImGui::PushStyleColor(ImGuiCol_FrameBg, kMarkedFieldBg);
  const bool changed = ImGui::InputText(id, buf, size);
  if (marked) ImGui::PopStyleColor();
  // A long name or Categories list is cut in a narrow window.
  cut_field_tooltip(ImGui::GetID(id), buf);
  if (changed) touch(app, kind);
}

bool begin_props_table(const char* id) {
  // A narrow window still leaves the values more than half of its width.
  const float label_w = std::max(1.0f, std::min(168.0f, 0.45f * ImGui::GetContentRegionAvail().x));
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_w);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void draw_props_tab(App& app, int k) {
  const char* kind = kKinds[k];
  KindShell& sh = app.shells[k];
  PropsValidation v;
  bool save_enabled = app.write_ops_allowed();
  if (begin_props_table("##editor_props")) {
    v = validate(app, kind);
    ImGui::BeginDisabled(!app.writable);
    marked_text_row(app, "name", "##name", sh.name, sizeof sh.name, v.name, kind);
    marked_text_row(app, "Categories", "##tags", sh.tags, sizeof sh.tags, v.tags, kind);
    if (k == 0) {
      MaterialForm& f = app.material_form;
      prop_label("type");
      const bool type_changed = choice("##mtype", &f.type_idx, kMatTypes, 5);
      // A long type is cut in a narrow window; the preview ends at the arrow button.
      if (f.type_idx >= 0 && f.type_idx < 5)
        cut_field_tooltip(ImGui::GetID("##mtype"), kMatTypes[f.type_idx], ImGui::GetFrameHeight());
      if (type_changed) {
        const std::string type = f.type_idx >= 0 && f.type_idx < 5 ? kMatTypes[f.type_idx] : "";
        app.with_gate([&app, type] {
          py_call_v1(app.embed, "set_material_type", type);
          app.reload_payload_buf("material");
          app.reload_material_fields();
          app.mark_editor_dirty("material");
          app.request_doc_recompute(app.shells[0].doc_id, 0);
        });
      }
      f.thermal_error = v.thermal || f.thermal_incomplete;
      f.relative_air_error = v.relative_air;
      app.draw_material_fields();
      ImGui::EndDisabled();
    } else if (k == 1) {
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
  const bool refused = refusal.kind == k && refusal.doc_id == sh.doc_id && !refusal.message.empty();
  // Shown here only when its field was not drawn (a closed header, a list scrolled away).
  if (refused && refusal.shown_frame != ImGui::GetFrameCount()) wrapped_colored(kErrorText, refusal.message);
  if (!v.ok && !v.message.empty() && !(refused && v.message == refusal.message)) wrapped_colored(kErrorText, v.message);

  ImGui::BeginDisabled(!save_enabled);
  const bool save = ImGui::Button("保存");
  ImGui::EndDisabled();
  if (!app.writable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", app.write_refusal("action.save").c_str());
  if (save) {
    app.active_kind = k;
    app.do_save(kind);
  }

  ImGui::BeginDisabled(!app.writable);
  ImGui::Separator();
  ImGui::TextUnformatted("comment");
  CommentFilterData filter;
  filter.capacity = static_cast<int>(sizeof sh.comment);
  filter.used = static_cast<int>(std::strlen(sh.comment));
  filter.on_reject = post_comment_reject;
  filter.ctx = &app;
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y);
  if (ImGui::InputTextMultiline("##comment", sh.comment, sizeof sh.comment, ImVec2(-FLT_MIN, h),
                                ImGuiInputTextFlags_CallbackCharFilter, comment_char_filter, &filter))
    touch(app, kind);
  ImGui::EndDisabled();
}

bool min_after_change(bool changed, int& v, int least) {
  if (changed && v < least) v = least;
  return changed;
}

void view_written(App& app, const char* kind, int k) {
  const std::string doc = app.shells[k].doc_id;
  app.with_gate([&app, kind, doc] {
    app.push_view_to_py(kind);
    app.recompute_doc_editors(doc);
  });
}

bool float_pair(const char* id, float& a, float& b, const char* fmt) {
  float v[2] = {a, b};
  if (!ImGui::InputFloat2(id, v, fmt)) return false;
  a = v[0];
  b = v[1];
  return true;
}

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

void draw_vis_tab(App& app, int k) {
  bool changed = false;
  if (k == 1) {
    ViewParams& v = app.shells[1].view;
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
      changed |= text_choice("##raster", v.raster_method, kRasterModes, 2,
                             std::strcmp(v.raster_method, "overlap") == 0 ? 1 : 0);
      prop_label("mesh_n_u");
      changed |= min_after_change(ImGui::InputInt("##mesh_nu", &v.mesh_n_u, 1, 100), v.mesh_n_u, 3);
      prop_label("mesh_n_v");
      changed |= min_after_change(ImGui::InputInt("##mesh_nv", &v.mesh_n_v, 1, 100), v.mesh_n_v, 3);
      ImGui::EndTable();
      roi_button(app, "geometry");
    }
    if (changed) view_written(app, "geometry", 1);
  } else if (k == 0) {
    MaterialForm& f = app.material_form;
    if (begin_props_table("##vis_mat")) {
      prop_label("温度");
      static const char* const kTempModes[2] = {"使用材料参考温度", "指定温度 (°C)"};
      int mode = f.plot_T_use_ref ? 0 : 1;
      if (ImGui::Combo("##plot_t_mode", &mode, kTempModes, 2)) {
        f.plot_T_use_ref = mode == 0;
        changed = true;
      }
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
    if (changed) view_written(app, "material", 0);
    ImGui::TextDisabled("均匀网格点数用于公式/显式 wl 窗与采样表域均分；右轴 k/α 在展示窗右键切换。");
  } else {
    ViewParams& v = app.shells[2].view;
    if (begin_props_table("##vis_films")) {
      static const char* const kFilmsModes[3] = {"layers_3d", "coating_xz", "coating_stack"};
      prop_label("films_mode");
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
    if (changed) view_written(app, "films", 2);
  }
}

}  // namespace

void App::draw_props(int k) {
  if (k < 0 || k > 2) return;
  KindShell& sh = shells[k];
  if (!show_props_panel || !sh.props_open) return;
  const std::string title = props_title(*this, k);
  const bool shown = dock::Begin(title.c_str(), &sh.props_open);
  if (props_focus_request == k) {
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
    field_refusal.field = 0;
    with_gate([this, k] {
      if (k == 0) reload_material_fields();
      else if (k == 1) {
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

// ---------------------------------------------------------------- material field editors

namespace {

// The fields of one dispersion side of the material form.
struct NkSide {
  const char* s;
  int& mode;
  float& value;
  char* formula;
  int& formula_idx;
  std::vector<float>& coeffs;
  std::vector<std::string>& names;
  std::string& expr;
  bool& wl_min_unbounded;
  bool& wl_max_unbounded;
  float& wl_min;
  float& wl_max;
  std::vector<float>& x;
  std::vector<float>& y;
  int& interpolator;
  int& endpoint_low;
  int& endpoint_high;
};

NkSide side_n(MaterialForm& f) {
  return {"n",          f.n_mode,      f.n_value,          f.n_formula,          f.n_formula_idx, f.n_coefficients,
          f.n_coeff_names, f.n_formula_expr, f.n_wl_min_unbounded, f.n_wl_max_unbounded, f.n_wl_min, f.n_wl_max,
          f.n_curve_x,  f.n_curve_y,   f.n_interpolator,   f.n_endpoint_low,     f.n_endpoint_high};
}

NkSide side_k(MaterialForm& f) {
  return {"k",          f.k_mode,      f.k_value,          f.k_formula,          f.k_formula_idx, f.k_coefficients,
          f.k_coeff_names, f.k_formula_expr, f.k_wl_min_unbounded, f.k_wl_max_unbounded, f.k_wl_min, f.k_wl_max,
          f.k_curve_x,  f.k_curve_y,   f.k_interpolator,   f.k_endpoint_low,     f.k_endpoint_high};
}

// field: the text field that sent the value, taken right after its widget.
void send_mat(App& app, const std::string& path, const std::string& value, ImGuiID field = App::edited_text_field()) {
  app.with_field_gate(0, field, path + "|" + value, [&app, &path, &value] { app.set_mat_field(path, value); });
}

std::string side_path(const NkSide& side, const char* rest) { return std::string(side.s) + rest; }

void draw_coefficients(App& app, NkSide& side) {
  for (size_t i = 0; i < side.coeffs.size(); ++i) {
    const std::string name = i < side.names.size() ? side.names[i] : std::string();
    if (name == "unused") continue;
    ImGui::PushID(static_cast<int>(i));
    char index_label[24];
    std::snprintf(index_label, sizeof index_label, "[%d]", static_cast<int>(i));
    prop_label(name.empty() ? index_label : name.c_str());
    float c = side.coeffs[i];
    if (typed(app, ImGui::InputFloat("##c", &c, 0, 0, "%.6g")))
      send_mat(app, side_path(side, ".coeff.") + std::to_string(i), field_value(c));
    ImGui::PopID();
  }
}

void draw_wl_window(App& app, NkSide& side) {
  prop_label("波长窗 (µm)");
  bool lo_open = side.wl_min_unbounded, hi_open = side.wl_max_unbounded;
  float lo = side.wl_min, hi = side.wl_max;
  const std::string s = side.s;
  bool changed = ImGui::Checkbox(("无下限##" + s).c_str(), &lo_open);
  cut_label_tooltip("无下限");
  ImGui::SameLine();
  changed |= ImGui::Checkbox(("无上限##" + s).c_str(), &hi_open);
  cut_label_tooltip("无上限");
  ImGuiID field = 0;
  const auto bound = [&app, &changed, &field](const std::string& id, float& v, bool line_ends) {
    if (!typed(app, ImGui::InputFloat(id.c_str(), &v, 0, 0, "%.6g"), line_ends)) return;
    changed = true;
    field = App::edited_text_field();
  };
  if (!lo_open) {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.48f);
    bound("##wlmin_" + s, lo, hi_open);
    if (!hi_open) ImGui::SameLine();
  }
  if (!hi_open) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    bound("##wlmax_" + s, hi, true);
  }
  if (!changed) return;
  const std::string path = s + ".wl_window", value = wl_window_value(lo_open, hi_open, lo, hi);
  if ((!lo_open && !std::isfinite(lo)) || (!hi_open && !std::isfinite(hi))) {
    app.refuse_field_edit(0, field, path + "|" + value, tr("err.props.wl_nan"));
    return;
  }
  if (!lo_open && !hi_open && !(hi > lo)) {
    app.refuse_field_edit(0, field, path + "|" + value, tr("err.props.wl_order"));
    return;
  }
  send_mat(app, path, value, field);
}

void draw_curve(App& app, NkSide& side) {
  const std::string s = side.s;
  value_cell();
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  if (!header(("采样表##" + s).c_str())) return;
  if (ImGui::Button(("从文件导入##" + s).c_str())) app.open_curve_import(side.s);
  cut_label_tooltip("从文件导入");
  prop_label("插值");
  if (choice("##interp", &side.interpolator, kInterpolatorLabels, 5) && side.interpolator >= 0)
    send_mat(app, s + ".curve.interpolator", field_value(kInterpolatorIds[side.interpolator]));
  prop_label("低端外推");
  if (choice("##ep_lo", &side.endpoint_low, kEndpointLabels, 3) && side.endpoint_low >= 0)
    send_mat(app, s + ".curve.endpoint_low", field_value(kEndpointIds[side.endpoint_low]));
  prop_label("高端外推");
  if (choice("##ep_hi", &side.endpoint_high, kEndpointLabels, 3) && side.endpoint_high >= 0)
    send_mat(app, s + ".curve.endpoint_high", field_value(kEndpointIds[side.endpoint_high]));

  value_cell();
  ImGui::BeginChild(("##curve_" + s).c_str(), ImVec2(-FLT_MIN, 11 * ImGui::GetFrameHeightWithSpacing()), true);
  const auto samples = [&side] { return std::min(side.x.size(), side.y.size()); };
  if (samples() == 0) {
    ImGui::TextDisabled("请从文件导入采样点");
  } else if (ImGui::BeginTable("##curve_tbl", 2,
                               ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                   ImGuiTableFlags_ScrollY,
                               ImVec2(-FLT_MIN, 0))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("λ (µm)");
    ImGui::TableSetupColumn(s == "n" ? "n" : "k");
    ImGui::TableHeadersRow();
    // Only the visible rows are submitted: a curve may hold many thousand samples.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(samples()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        ImGui::TableNextRow();
        const size_t at = static_cast<size_t>(i);
        if (at >= samples()) continue;
        ImGui::PushID(i);
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-FLT_MIN);
        float xv = side.x[at];
        if (typed(app, ImGui::InputFloat("##x", &xv, 0, 0, "%.6g")))
          send_mat(app, s + ".curve.x." + std::to_string(at), field_value(xv));
        ImGui::TableSetColumnIndex(1);
        if (at < samples()) {
          ImGui::SetNextItemWidth(-FLT_MIN);
          float yv = side.y[at];
          if (typed(app, ImGui::InputFloat("##y", &yv, 0, 0, "%.6g")))
            send_mat(app, s + ".curve.y." + std::to_string(at), field_value(yv));
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
}

void draw_nk_side(App& app, NkSide side) {
  const bool is_n = side.s[0] == 'n';
  const char* const* ids = is_n ? kNkModeIdsN : kNkModeIdsK;
  const char* const* labels = is_n ? kNkModeLabelsN : kNkModeLabelsK;
  const int count = is_n ? 4 : 3;
  const MaterialForm& f = app.material_form;
  ImGui::PushID(side.s);
  prop_label(is_n ? "n：色散模式" : "k：色散模式");
  int mode = side.mode;
  if (choice("##mode", &mode, labels, count) && mode >= 0 && mode < count)
    send_mat(app, side_path(side, ".mode"), field_value(ids[mode]));

  const std::string id = side.mode >= 0 && side.mode < count ? ids[side.mode] : "";
  const auto expression = [&side] {
    if (side.expr.empty()) return;
    value_cell();
    ImGui::TextWrapped("%s", side.expr.c_str());
  };
  if (id == "constant") {
    prop_label(side.s);
    float v = side.value;
    if (typed(app, ImGui::InputFloat("##const", &v, 0.01f, 0.1f, "%.6g"))) send_mat(app, side_path(side, ".value"), field_value(v));
    draw_wl_window(app, side);
  } else if (id == "formula") {
    prop_label("公式");
    if (!f.formula_names.empty()) {
      if (side.formula_idx < 0 || side.formula_idx >= static_cast<int>(f.formula_names.size())) side.formula_idx = 0;
      if (choice("##formula", &side.formula_idx, f.formula_names)) {
        const std::string name = f.formula_names[static_cast<size_t>(side.formula_idx)];
        send_mat(app, side_path(side, ".formula"), field_value(name.c_str()));
      }
    }
    expression();
    draw_coefficients(app, side);
    draw_wl_window(app, side);
  } else if (id == "tabulated") {
    draw_curve(app, side);
  } else if (id == "gas") {
    MaterialForm& mf = app.material_form;
    prop_label("气体公式");
    if (!mf.gas_formula_names.empty()) {
      if (mf.n_gas_formula_idx < 0 || mf.n_gas_formula_idx >= static_cast<int>(mf.gas_formula_names.size()))
        mf.n_gas_formula_idx = 0;
      if (choice("##gas", &mf.n_gas_formula_idx, mf.gas_formula_names)) {
        const std::string name = mf.gas_formula_names[static_cast<size_t>(mf.n_gas_formula_idx)];
        send_mat(app, "n.formula", field_value(name.c_str()));
      }
    }
    value_cell();
    ImGui::TextDisabled("温压在可视化 Tab 设置");
    expression();
    draw_coefficients(app, side);
    draw_wl_window(app, side);
  }
  ImGui::PopID();
}

void draw_reference_air(App& app) {
  MaterialForm& f = app.material_form;
  const bool has_key = f.relative_air[0] != '\0';
  const float pick_w = button_width("选 relative_air…"), clear_w = button_width("清除##rel_air");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  prop_label_err("relative_air", f.relative_air_error);
  // The buttons go below a field that would be left too narrow for a key.
  ImGui::SetNextItemWidth(field_width(pick_w + spacing + (has_key ? clear_w + spacing : 0)));
  if (f.relative_air_error) ImGui::PushStyleColor(ImGuiCol_FrameBg, kMarkedFieldBg);
  ImGui::InputText("##relative_air", f.relative_air, sizeof f.relative_air, ImGuiInputTextFlags_ReadOnly);
  if (f.relative_air_error) ImGui::PopStyleColor();
  if (has_key && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s\n%s", f.relative_air, kRefTooltip);
    ref_requests(app, "material", f.relative_air, ImGui::IsMouseClicked(ImGuiMouseButton_Left),
                 ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
  }
  same_line_if_room(pick_w);
  if (ImGui::Button("选 relative_air…")) app.open_material_ref_picker(7);
  if (has_key) {
    same_line_if_room(clear_w);
    if (ImGui::Button("清除##rel_air")) send_mat(app, "ria", field_value("unspecified"));
  }
}

void draw_absoluteness(App& app) {
  static const char* const kRiaValues[3] = {"unspecified", "absolute", "relative"};
  MaterialForm& f = app.material_form;
  prop_label("折射率绝对性");
  const int cur = f.ria;
  int pick = -1;
  if (ImGui::BeginCombo("##ria", cur >= 0 && cur <= 2 ? kRiaLabels[cur] : "未指定")) {
    for (int i = 0; i < 3; ++i) {
      const bool locked = i == 2 && f.relative_air[0] == '\0';
      ImGui::BeginDisabled(locked);
      if (ImGui::Selectable(kRiaLabels[i], i == cur)) pick = i;
      if (i == cur) ImGui::SetItemDefaultFocus();
      ImGui::EndDisabled();
      if (locked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("请先选择 relative_air $ref");
    }
    ImGui::EndCombo();
  }
  if (pick >= 0 && pick != cur) send_mat(app, "ria", field_value(kRiaValues[pick]));
}

void draw_water_vapor(App& app) {
  static const char* const kModes[2] = {"干空气", "含水汽"};
  MaterialForm& f = app.material_form;
  prop_label("水汽");
  int mode = f.water_vapor_mode;
  if (choice("##wv", &mode, kModes, 2)) {
    if (mode == 0) send_mat(app, "water_vapor", field_value("dry"));
    else send_mat(app, "water_vapor", field_value(f.water_vapor_pa > 0 ? f.water_vapor_pa : 1000.0f));
  }
  if (f.water_vapor_mode == 1) {
    prop_label("分压 (Pa)");
    float pa = f.water_vapor_pa;
    if (typed(app, ImGui::InputFloat("##wv_pa", &pa, 0, 0, "%.6g"))) send_mat(app, "water_vapor", field_value(pa));
  }
}

void draw_thermal(App& app) {
  MaterialForm& f = app.material_form;
  value_cell();
  if (!header("热光模型（可选）")) return;
  ImGui::TextWrapped("Δn = (n^2-1)/(2n) [D0 ΔT + D1 ΔT^2 + D2 ΔT^3 + (E0 ΔT + E1 ΔT^2)/(λ^2-λ_tk^2)]");
  if (f.thermal_error || f.thermal_incomplete) wrapped_colored(kThermalErrorText, tr("err.save.thermal_incomplete"));
  bool on = f.thermal_enabled || f.thermal_incomplete;
  if (ImGui::Checkbox("启用热光效应", &on)) send_mat(app, "thermal.enabled", field_value(on));
  cut_label_tooltip("启用热光效应");
  if (!(f.thermal_enabled || f.thermal_incomplete)) return;
  if (!ImGui::BeginTable("##thermal", 2, ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (int i = 0; i < 6; ++i) {
    ImGui::PushID(i);
    prop_label(kThermalCoeffLabels[i]);
    float c = f.thermal_coeffs[i];
    if (typed(app, ImGui::InputFloat("##th", &c, 0, 0, "%.6g"))) send_mat(app, "thermal." + std::to_string(i), field_value(c));
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void draw_tensor(App& app) {
  static const char* const kLabels[5] = {"a (εxx)", "b (εxy)", "c (εyx)", "d (εyy)", "e (εzz)"};
  MaterialForm& f = app.material_form;
  for (int i = 0; i < 5; ++i) {
    ImGui::PushID(i);
    prop_label(kLabels[i]);
    float re = f.abcde[static_cast<size_t>(i)][0], im = f.abcde[static_cast<size_t>(i)][1];
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.48f);
    ImGuiID field = 0;
    bool changed = typed(app, ImGui::InputFloat("##re", &re, 0, 0, "%.6g"), false);
    if (changed) field = App::edited_text_field();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (typed(app, ImGui::InputFloat("##im", &im, 0, 0, "%.6g"))) {
      changed = true;
      field = App::edited_text_field();
    }
    if (changed) send_mat(app, "abcde." + std::to_string(i), complex_value(re, im), field);
    ImGui::PopID();
  }
}

void draw_callback(App& app) {
  MaterialForm& f = app.material_form;
  prop_label("callback_language");
  ImGui::TextUnformatted(f.callback_language[0] ? f.callback_language : "python");
  prop_label("callback_entry");
  if (ImGui::InputText("##callback_entry", f.callback_entry, sizeof f.callback_entry)) touch(app, "material");
  if (ImGui::IsItemDeactivatedAfterEdit()) send_mat(app, "callback_entry", field_value(f.callback_entry));
  prop_label("callback_source");
  if (text_multiline("##callback_source", f.callback_source, kCallbackSourceBytes, ImVec2(-FLT_MIN, 160)))
    touch(app, "material");
  if (ImGui::IsItemDeactivatedAfterEdit())
    send_mat(app, "callback_source", json_escape_str(f.callback_source.c_str()));
}

void draw_fraction_and_refs(App& app, const char* slider_label, const char* slider_id, float value, const char* path,
                            const char* label_a, const char* id_a, char* buf_a, const char* button_a, int target_a,
                            const char* label_b, const char* id_b, char* buf_b, const char* button_b, int target_b) {
  prop_label(slider_label);
  float v = value;
  if (ImGui::SliderFloat(slider_id, &v, 0, 1, "%.4f")) send_mat(app, path, field_value(v));
  ref_row(app, id_a, label_a, id_a, buf_a, button_a, "material", [&app, target_a] { app.open_material_ref_picker(target_a); });
  ref_row(app, id_b, label_b, id_b, buf_b, button_b, "material", [&app, target_b] { app.open_material_ref_picker(target_b); });
}

}  // namespace

void App::draw_material_fields() {
  MaterialForm& f = material_form;
  const std::string type = f.type_idx >= 0 && f.type_idx < 5 ? kMatTypes[f.type_idx] : "";
  if (type == "isotropic_dispersion") {
    draw_nk_side(*this, side_n(f));
    draw_nk_side(*this, side_k(f));
    prop_label("指定参考温度");
    bool spec = f.t_ref_specified;
    if (ImGui::Checkbox("##t_ref_spec", &spec)) send_mat(*this, "t_ref.specified", field_value(spec));
    if (f.t_ref_specified) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(-FLT_MIN);
      float t = f.T_ref_C;
      if (typed(*this, ImGui::InputFloat("##t_ref", &t, 0, 0, "%.6g"))) send_mat(*this, "T_ref_C", field_value(t));
    }
    draw_reference_air(*this);
    draw_absoluteness(*this);
    if (f.n_mode == 3 && std::strcmp(f.n_formula, "formula_vl_gases_edlen") == 0) draw_water_vapor(*this);
    draw_thermal(*this);
  } else if (type == "anisotropic_nk") {
    draw_tensor(*this);
  } else if (type == "user_defined") {
    draw_callback(*this);
  } else if (type == "maxwell_garnett") {
    draw_fraction_and_refs(*this, "volume_fraction", "##vf", f.volume_fraction, "volume_fraction", "host $ref",
                           "##host", f.host, "选 host…", 3, "inclusion $ref", "##inclusion", f.inclusion,
                           "选 inclusion…", 4);
  } else if (type == "packing_density") {
    draw_fraction_and_refs(*this, "packing_density", "##packing", f.packing_density, "packing_density",
                           "base $ref", "##base", f.base, "选 base…", 5, "void_material $ref", "##void",
                           f.void_material, "选 void…", 6);
  }
}

// ---------------------------------------------------------------- films layers and coatings

namespace {

// One structural films action: header, method, payload, selection and refills, dirty mark.
void films_action(App& app, const std::function<void()>& call, const std::function<void()>& after) {
  app.with_gate([&] {
    app.push_shell_to_py("films");
    call();
    app.reload_payload_buf("films");
    after();
    app.mark_editor_dirty("films");
    app.request_doc_recompute(app.shells[2].doc_id, 0);
  });
}

// field: the text field that sent the value, taken right after its widget.
void send_films(App& app, const std::string& path, const std::string& value,
                ImGuiID field = App::edited_text_field()) {
  app.with_field_gate(2, field, path + "|" + value, [&app, &path, &value] { app.set_films_field(path, value); });
}

// A list of selectable labels in a bordered region; in edit mode every entry
// is a drag source and a drop target of payload `dnd`. Clicks and drops are
// reported, not applied, so no refill runs under the loop.
void draw_dnd_list(const char* id, float height, const std::vector<std::string>& labels, int selected, bool edit,
                   const char* dnd, int& clicked, int& from, int& to) {
  ImGui::BeginChild(id, ImVec2(-FLT_MIN, height), true);
  for (size_t i = 0; i < labels.size(); ++i) {
    const int idx = static_cast<int>(i);
    ImGui::PushID(idx);
    if (ImGui::Selectable(labels[i].c_str(), idx == selected)) clicked = idx;
    entry_tooltip(labels[i].c_str());
    if (edit) {
      if (ImGui::BeginDragDropSource()) {
        ImGui::SetDragDropPayload(dnd, &idx, sizeof idx);
        ImGui::TextUnformatted(labels[i].c_str());
        ImGui::EndDragDropSource();
      }
      if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(dnd)) {
          int dropped = 0;
          std::memcpy(&dropped, p->Data, sizeof dropped);
          if (dropped != idx) {
            from = dropped;
            to = idx;
          }
        }
        ImGui::EndDragDropTarget();
      }
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

}  // namespace

void App::draw_films_layers() { draw_films_layers_ui(writable ? FilmsLayersEdit : FilmsLayersReadOnly, writable); }

void App::draw_films_layers_ui(FilmsLayersMode mode, bool writable_now) {
  FilmsForm& f = films_form;
  const bool edit = mode == FilmsLayersEdit;
  prop_label("层");
  int clicked = -1, from = -1, to = -1;
  draw_dnd_list("##films_layers", 120, f.layer_labels, f.layer_sel, edit, "FILMS_LAYER", clicked, from, to);
  if (clicked >= 0) {
    f.coat_sel = -1;
    f.layer_sel = clicked;
    with_gate([this] { reload_films_layer_fields(); });
  }
  if (from >= 0) {
    films_action(
        *this, [&] { py_call_v2(embed, "move_films_layer", std::to_string(from), std::to_string(to)); },
        [&] {
          f.layer_sel = to;
          f.coat_sel = -1;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }

  ImGui::BeginDisabled(!edit);
  if (f.add_type_idx < 0 || f.add_type_idx >= 4) f.add_type_idx = 0;
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##films_add_type", &f.add_type_idx, kFilmsAddTypes, 4);
  same_line_if_room(100);
  ImGui::SetNextItemWidth(field_width(160));
  ImGui::InputText("##films_add_mat", f.add_material, sizeof f.add_material);
  same_line_if_room(button_width("选材料##films_add"));
  if (ImGui::Button("选材料##films_add")) open_material_ref_picker(1);
  const bool with_geometry = f.add_type_idx == 1 || f.add_type_idx == 2;
  if (with_geometry) {
    ImGui::SetNextItemWidth(field_width(80));
    ImGui::InputText("##films_add_geo", f.add_geometry, sizeof f.add_geometry);
    same_line_if_room(button_width("选几何##films_add"));
    if (ImGui::Button("选几何##films_add")) open_geometry_ref_picker(2);
  }
  if (ImGui::Button("添加")) {
    const std::string type = kFilmsAddTypes[f.add_type_idx];
    const std::string material = f.add_material;
    const std::string geometry = with_geometry ? f.add_geometry : "";
    films_action(
        *this, [&] { py_call_v3(embed, "add_films_layer", type, material, geometry); },
        [&] {
          reload_films_layers();
          f.coat_sel = -1;
          f.layer_sel = static_cast<int>(f.layer_labels.size()) - 1;
          reload_films_layer_fields();
        });
  }
  same_line_if_room(button_width("删除选中"));
  ImGui::BeginDisabled(f.layer_sel < 0);
  if (ImGui::Button("删除选中")) {
    const int before = static_cast<int>(f.layer_labels.size());
    films_action(
        *this, [&] { py_call_v1(embed, "remove_films_layer", std::to_string(f.layer_sel)); },
        [&] {
          if (f.layer_sel >= before - 1) --f.layer_sel;
          f.coat_sel = -1;
          reload_films_layers();
          reload_films_layer_fields();
        });
  }
  ImGui::EndDisabled();
  ImGui::EndDisabled();

  same_line_if_room(button_width("整体逆序"));
  ImGui::BeginDisabled(f.layer_labels.size() < 2 || (!edit && !writable_now));
  if (ImGui::Button("整体逆序")) {
    const int n = static_cast<int>(f.layer_labels.size());
    const int m = static_cast<int>(f.coat_labels.size());
    const int layer = f.layer_sel >= 0 && n > 0 ? n - 1 - f.layer_sel : f.layer_sel;
    const int coat = f.coat_sel >= 0 && m > 0 ? m - 1 - f.coat_sel : f.coat_sel;
    with_gate([&] {
      push_shell_to_py("films");
      py_call_v(embed, "reverse_films_layers");
      // The remap waits for the reversal: a refused one keeps the selection on the entries shown.
      f.layer_sel = layer;
      f.coat_sel = coat;
      reload_payload_buf("films");
      reload_films_layers();
      reload_films_layer_fields();
      mark_editor_dirty("films");
      request_doc_recompute(shells[2].doc_id, 0);
    });
  }
  ImGui::EndDisabled();

  separator_text("选中项参数");
  draw_films_layer_fields_ui(edit);
}

void App::draw_films_layer_fields() { draw_films_layer_fields_ui(writable); }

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
    float d = f.depth;
    if (typed(*this, ImGui::InputFloat("##films_d", &d, 0.01f, 0.1f, "%.6g"))) send_films(*this, "depth", field_value(d));
    prop_label("is_incoherent");
    bool inc = f.is_incoherent;
    if (ImGui::Checkbox("##films_inc", &inc)) send_films(*this, "is_incoherent", field_value(inc));
    ref_row(*this, "films_layer_mat", "background_material", "##films_layer_mat", f.background_material, "选材料",
            "material", [this] { open_material_ref_picker(11); });
    if (type == "media" || type == "scatterer")
      ref_row(*this, "films_layer_geo", "geometry $ref", "##films_layer_geo", f.geometry, "选几何", "geometry",
              [this] { open_geometry_ref_picker(12); });
    ImGui::EndDisabled();
    return;
  }

  prop_label("repeat");
  int repeat = f.repeat;
  if (typed(*this, ImGui::InputInt("##films_repeat", &repeat, 1, 100))) {
    if (repeat < 1) repeat = 1;
    send_films(*this, "repeat", field_value(repeat));
  }
  ImGui::EndDisabled();

  value_cell();
  separator_text("子 coating");
  int clicked = -1, from = -1, to = -1;
  draw_dnd_list("##films_coats", 90, f.coat_labels, f.coat_sel, editable, "FILMS_COAT", clicked, from, to);
  if (clicked >= 0) {
    f.coat_sel = clicked;
    with_gate([this] { reload_films_layer_fields(); });
  }
  if (from >= 0) {
    films_action(
        *this,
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
    const std::string material = f.add_material;
    films_action(
        *this, [&] { py_call_v2(embed, "add_films_coating", std::to_string(f.layer_sel), material); },
        [&] {
          reload_films_layers();
          reload_films_layer_fields();
          f.coat_sel = static_cast<int>(f.coat_labels.size()) - 1;
          reload_films_layer_fields();
        });
  }
  same_line_if_room(button_width("删除子 coating"));
  ImGui::BeginDisabled(f.coat_sel < 0 || f.coat_labels.size() <= 1);
  if (ImGui::Button("删除子 coating")) {
    const int before = static_cast<int>(f.coat_labels.size());
    films_action(
        *this,
        [&] {
          py_call_v2(embed, "remove_films_coating", std::to_string(f.layer_sel), std::to_string(f.coat_sel));
        },
        [&] {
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
  const std::string coat = "coatings." + std::to_string(f.coat_sel);
  prop_label("depth (µm)");
  float d = f.coat_depth;
  if (typed(*this, ImGui::InputFloat("##films_coat_d", &d, 0.01f, 0.1f, "%.6g"))) send_films(*this, coat + ".depth", field_value(d));
  prop_label("is_incoherent");
  bool inc = f.coat_incoherent;
  if (ImGui::Checkbox("##films_coat_inc", &inc)) send_films(*this, coat + ".is_incoherent", field_value(inc));
  ref_row(*this, "films_coat_mat", "background_material", "##films_coat_mat", f.coat_material, "选材料", "material",
          [this] { open_material_ref_picker(13); });
  ImGui::EndDisabled();
}

// ---------------------------------------------------------------- geometry shape fields

namespace {

void float_row(const char* label, const char* id, float value, const FieldSend& send, const char* path) {
  prop_label(label);
  float v = value;
  if (typed(send.app, ImGui::InputFloat(id, &v, 0.01f, 0.1f, "%.6g"))) send(path, field_value(v));
}

void int_row(const char* label, const char* id, int value, int fast, const FieldSend& send, const char* path) {
  prop_label(label);
  int v = value;
  if (typed(send.app, ImGui::InputInt(id, &v, 1, fast))) send(path, field_value(v));
}

// A float row edited in place, then sent.
void float_row_in_place(const char* label, const char* id, float& value, const FieldSend& send,
                        const std::string& path) {
  prop_label(label);
  if (typed(send.app, ImGui::InputFloat(id, &value, 0.01f, 0.1f, "%.6g"))) send(path, field_value(value));
}

void text_sent_on_leave(const char* label, const char* id, char* buf, size_t size, const FieldSend& send,
                        const std::string& path) {
  prop_label(label);
  typed(send.app, ImGui::InputText(id, buf, size));
  if (ImGui::IsItemDeactivatedAfterEdit()) send(path, field_value(buf));
}

// The generatrix rows of a surface of revolution; every path starts with prefix.
void draw_generatrix_fields(char (&type)[16], char (&kind)[32], char (&entry)[128], std::string& source, float& R,
                            float& a, float& b, float& z_lo, float& z_hi, bool& top_flat, bool& bot_flat,
                            const FieldSend& send, const std::string& prefix) {
  const std::string P = prefix + "generatrix.";
  value_cell();
  separator_text("generatrix");
  ImGui::SetNextItemWidth(-FLT_MIN);
  int ti = std::strcmp(type, "python") == 0 ? 1 : 0;
  if (ImGui::Combo("##gen_type", &ti, kGeneratrixTypes, 2)) {
    copy_utf8_cut(type, sizeof type, kGeneratrixTypes[ti]);
    send(P + "type", field_value(type));
  }
  if (std::strcmp(type, "builtin") == 0) {
    value_cell();
    ImGui::SetNextItemWidth(-FLT_MIN);
    int ki = index_of(kind, kGeneratrixKinds, 0);
    if (ImGui::Combo("##gen_kind", &ki, kGeneratrixKinds, 3)) {
      copy_utf8_cut(kind, sizeof kind, kGeneratrixKinds[ki]);
      send(P + "kind", field_value(kind));
    }
    float_row_in_place("R (µm)", "##gen_R", R, send, P + "R");
    const bool spheroid = std::strcmp(kind, "trunc_spheroid") == 0;
    if (spheroid) {
      float_row_in_place("a (µm)", "##gen_a", a, send, P + "a");
      float_row_in_place("b (µm)", "##gen_b", b, send, P + "b");
    }
    if (spheroid || std::strcmp(kind, "trunc_sphere") == 0) {
      float_row_in_place("z_lo (µm)", "##gen_zlo", z_lo, send, P + "z_lo");
      float_row_in_place("z_hi (µm)", "##gen_zhi", z_hi, send, P + "z_hi");
      if (ImGui::Checkbox("top_flat", &top_flat)) send(P + "top_flat", field_value(top_flat));
      ImGui::SameLine();
      if (ImGui::Checkbox("bot_flat", &bot_flat)) send(P + "bot_flat", field_value(bot_flat));
    }
  } else if (std::strcmp(type, "python") == 0) {
    text_sent_on_leave("callback_entry", "##gen_entry", entry, sizeof entry, send, P + "callback_entry");
    prop_label("callback_source");
    text_multiline("##gen_source", source, kCallbackSourceBytes, ImVec2(-FLT_MIN, 120));
    if (ImGui::IsItemDeactivatedAfterEdit()) send(P + "callback_source", json_escape_str(source.c_str()));
  }
}

void draw_axial_block(GeoExtendedFormState& e, const FieldSend& send) {
  float_row("z_clip_min (µm)", "##zclip0", e.z_clip_min, send, "z_clip_min");
  float_row("z_clip_max (µm)", "##zclip1", e.z_clip_max, send, "z_clip_max");
  value_cell();
  separator_text("source");
  prop_label("source.type");
  int si = index_of(e.source_type, kAxialSourceTypes, 0);
  if (ImGui::Combo("##src_type", &si, kAxialSourceTypes, 6)) {
    copy_utf8_cut(e.source_type, sizeof e.source_type, kAxialSourceTypes[si]);
    send("source.type", field_value(e.source_type));
  }
  const std::string type = e.source_type;
  if (type == "sphere") {
    float_row("source.radius (µm)", "##src_r", e.source_radius, send, "source.radius");
  } else if (type == "spheroid") {
    float_row("source.semi_axis_a (µm)", "##src_sa", e.source_semi_axis_a, send, "source.semi_axis_a");
    float_row("source.semi_axis_c (µm)", "##src_sc", e.source_semi_axis_c, send, "source.semi_axis_c");
  } else if (type == "finite_cylinder") {
    float_row("source.cylinder_radius (µm)", "##src_cr", e.source_cylinder_radius, send, "source.cylinder_radius");
    float_row("source.cylinder_height (µm)", "##src_ch", e.source_cylinder_height, send, "source.cylinder_height");
  } else if (type == "triaxial_ellipsoid") {
    float_row("source.semi_axis_x (µm)", "##src_sx", e.source_semi_axis_x, send, "source.semi_axis_x");
    float_row("source.semi_axis_y (µm)", "##src_sy", e.source_semi_axis_y, send, "source.semi_axis_y");
    float_row("source.semi_axis_z (µm)", "##src_sz", e.source_semi_axis_z, send, "source.semi_axis_z");
  } else if (type == "revolution") {
    int_row("source.nparam", "##src_np", e.source_nparam, 1, send, "source.nparam");
    float_row("source.r_circ (µm)", "##src_rc", e.source_r_circ, send, "source.r_circ");
    int_row("source.nint", "##src_ni", e.source_nint, 10, send, "source.nint");
    draw_generatrix_fields(e.source_generatrix_type, e.source_generatrix_kind, e.source_generatrix_callback_entry,
                           e.source_generatrix_callback_source, e.source_generatrix_R, e.source_generatrix_a,
                           e.source_generatrix_b, e.source_generatrix_z_lo, e.source_generatrix_z_hi,
                           e.source_generatrix_top_flat, e.source_generatrix_bot_flat, send, "source.");
  } else if (type == "fem") {
    prop_label("mesh_stl");
    ImGui::TextUnformatted(e.source_mesh_stl_summary[0] ? e.source_mesh_stl_summary : "(未导入)");
    const PathFieldResult r = path_field_prop("导入 STL…", "##src_stl_imp", e.source_import_stl_path,
                                              sizeof e.source_import_stl_path, ".stl", false);
    if (r.committed) send("source.import_stl", field_value(e.source_import_stl_path));
    float_row("source.scale", "##src_scale", e.source_scale, send, "source.scale");
  }
}

// A pair of float inputs on a point; a change sends the first component that
// differs from the stored point (a NaN always differs), one per frame.
void point_row(const char* id, const std::array<float, 2>& stored, const FieldSend& send, const std::string& path) {
  float v[2] = {stored[0], stored[1]};
  if (!typed(send.app, ImGui::InputFloat2(id, v, "%.6g"))) return;
  if (differs(v[0], stored[0])) send(path + ".0", field_value(v[0]));
  else if (differs(v[1], stored[1])) send(path + ".1", field_value(v[1]));
}

void draw_layered_spheroid(GeoExtendedFormState& e, const FieldSend& send) {
  prop_label("layers");
  ImGui::BeginChild("##geo_layers", ImVec2(-FLT_MIN, 80), true);
  for (size_t i = 0; i < e.layer_semi_axes_c.size(); ++i) {
    const int idx = static_cast<int>(i);
    char label[24];
    std::snprintf(label, sizeof label, "[%d]", idx);
    ImGui::PushID(idx);
    if (ImGui::Selectable(label, idx == e.layer_sel)) e.layer_sel = idx;
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (ImGui::SmallButton("+层")) send("layers.add", "null");
  ImGui::SameLine();
  if (ImGui::SmallButton("-层") && e.layer_semi_axes_c.size() > 1) send("layers.rem", field_value(e.layer_sel));

  const int i = e.layer_sel;
  if (i < 0 || static_cast<size_t>(i) >= e.layer_semi_axes_c.size()) return;
  const auto at = [i](const std::vector<float>& list) {
    return static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : NAN;
  };
  const std::string n = std::to_string(i);
  // The rows carry the layer's identity: an input still active after a refill
  // must not go on typing into another layer.
  ImGui::PushID(i);
  float_row("semi_axis_c (µm)", "##lc", at(e.layer_semi_axes_c), send, ("layer_semi_axes_c." + n).c_str());
  float_row("semi_axis_a (µm)", "##la", at(e.layer_semi_axes_a), send, ("layer_semi_axes_a." + n).c_str());
  float_row("n", "##ln", at(e.layer_n), send, ("layer_n." + n).c_str());
  float_row("k", "##lk", at(e.layer_k), send, ("layer_k." + n).c_str());
  ImGui::PopID();
}

}  // namespace

void App::draw_geometry_leaf_fields(bool nest) {
  GeoShapeForm& f = nest ? geometry_form.nest : geometry_form.child;
  const FieldSend send{*this, nest};
  // Components of one widget: one gated action, one setter call each, in order.
  const auto send_all = [&send](const FieldList& fields) { send.all(fields); };

  prop_label("type");
  ImGui::TextUnformatted(f.type[0] ? f.type : "?");
  if (!f.editable) {
    ImGui::TextWrapped("%s", f.message[0] ? f.message : "不可编辑");
    return;
  }
  const std::string type = f.type;
  if (!nest && type == "geometry_collection") {
    prop_label("name");
    if (typed(*this, ImGui::InputText("##geo_child_name", f.name, sizeof f.name))) touch(*this, "geometry");
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      const std::string name = json_escape_str(f.name);
      with_field_gate(1, edited_text_field(), "name|" + name, [this, &name] { set_geo_field("name", name); });
    }
    prop_label("内含子形");
    ImGui::TextDisabled("N=%d（MVP 不进嵌套 collection 编辑）", f.n_shapes);
    return;
  }

  ImGui::PushID(nest ? "geo_nest_fields" : "geo_child_fields");
  GeoExtendedFormState& e = f.ext;
  if (type == "circle" || type == "sphere") {
    float_row("radius (µm)", "##geo_r", f.radius, send, "radius");
  } else if (type == "rect" || type == "ellipse") {
    prop_label("halfwidth (µm)");
    float hw[2] = {f.halfwidth[0], f.halfwidth[1]};
    if (typed(*this, ImGui::InputFloat2("##geo_hw", hw, "%.6g")))
      send_all({{"halfwidth.0", field_value(hw[0])}, {"halfwidth.1", field_value(hw[1])}});
  } else if (type == "spheroid") {
    float_row("semi_axis_a (µm)", "##geo_sa", f.semi_a, send, "semi_axis_a");
    float_row("semi_axis_c (µm)", "##geo_sc", f.semi_c, send, "semi_axis_c");
  } else if (type == "finite_cylinder") {
    float_row("cylinder_radius (µm)", "##geo_cr", f.cyl_r, send, "cylinder_radius");
    float_row("cylinder_height (µm)", "##geo_ch", f.cyl_h, send, "cylinder_height");
  } else if (type == "triaxial_ellipsoid") {
    float_row("semi_axis_x (µm)", "##geo_sx", f.sx, send, "semi_axis_x");
    float_row("semi_axis_y (µm)", "##geo_sy", f.sy, send, "semi_axis_y");
    float_row("semi_axis_z (µm)", "##geo_sz", f.sz, send, "semi_axis_z");
  } else if (type == "revolution") {
    int_row("nparam", "##geo_np", e.nparam, 1, send, "nparam");
    float_row("r_circ (µm)", "##geo_rc", e.r_circ, send, "r_circ");
    int_row("nint", "##geo_ni", e.nint, 10, send, "nint");
    prop_label("theta_breaks");
    for (size_t i = 0; i < e.theta_breaks.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::SetNextItemWidth(-FLT_MIN);
      float v = e.theta_breaks[i];
      if (typed(*this, ImGui::InputFloat("##tb", &v, 0.01f, 0.1f, "%.6g"))) send("theta_breaks." + std::to_string(i), field_value(v));
      ImGui::PopID();
    }
    draw_generatrix_fields(e.generatrix_type, e.generatrix_kind, e.generatrix_callback_entry,
                           e.generatrix_callback_source, e.generatrix_R, e.generatrix_a, e.generatrix_b,
                           e.generatrix_z_lo, e.generatrix_z_hi, e.generatrix_top_flat, e.generatrix_bot_flat, send,
                           "");
  } else if (type == "axial_truncated") {
    draw_axial_block(e, send);
  } else if (type == "layered_spheroid") {
    draw_layered_spheroid(e, send);
  } else if (type == "fem") {
    prop_label("mesh_stl");
    ImGui::TextUnformatted(e.mesh_stl_summary[0] ? e.mesh_stl_summary : "(未导入)");
    const PathFieldResult r =
        path_field_prop("导入 STL…", "##stl_imp", e.import_stl_path, sizeof e.import_stl_path, ".stl", false);
    if (r.edited || r.committed) touch(*this, "geometry");
    if (r.committed) send("import_stl", field_value(f.ext.import_stl_path));
    float_row("scale", "##fem_scale", f.ext.scale, send, "scale");
  }

  if (f.is3d) {
    prop_label("center (µm)");
    float c[3] = {f.center[0], f.center[1], f.center[2]};
    if (typed(*this, ImGui::InputFloat3("##geo_c", c, "%.6g")))
      send_all({{"center.0", field_value(c[0])}, {"center.1", field_value(c[1])}, {"center.2", field_value(c[2])}});
    prop_label("euler_angles (deg)");
    float ea[3] = {angle_shown(f.euler[0]), angle_shown(f.euler[1]), angle_shown(f.euler[2])};
    if (typed(*this, ImGui::InputFloat3("##geo_ea", ea, "%.6g")))
      send_all({{"euler_angles.0", angle_value(ea[0])},
                {"euler_angles.1", angle_value(ea[1])},
                {"euler_angles.2", angle_value(ea[2])}});
  } else {
    prop_label("center (µm)");
    float c[2] = {f.center[0], f.center[1]};
    if (typed(*this, ImGui::InputFloat2("##geo_c", c, "%.6g")))
      send_all({{"center.0", field_value(c[0])}, {"center.1", field_value(c[1])}});
    prop_label("angle (deg)");
    float a = angle_shown(f.angle);
    if (typed(*this, ImGui::InputFloat("##geo_ang", &a, 1, 5, "%.6g"))) send("angle", angle_value(a));
  }

  ref_row(*this, nest ? "geo_nest_mat" : "geo_child_mat", "material $ref", "##geo_mat", f.material, "选择材料…",
          "material", [this, nest] { open_material_ref_picker(nest ? 14 : 10); });

  if (type == "poly") {
    prop_label("vertices (µm)");
    ImGui::BeginGroup();
    for (size_t i = 0; i < f.vertices.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() -
                              ImGui::GetStyle().ItemSpacing.x);
      point_row("##vtx", f.vertices[i], send, "vertices." + std::to_string(i));
      ImGui::SameLine();
      if (ImGui::SmallButton("-") && f.vertices.size() > 3) send("vertices.rem", field_value(static_cast<int>(i)));
      ImGui::PopID();
    }
    if (ImGui::SmallButton("+顶点")) send("vertices.add", "null");
    ImGui::EndGroup();
  } else if (type == "bezier_poly_2") {
    prop_label("control_points (µm)");
    ImGui::BeginChild("##geo_bezier", ImVec2(-FLT_MIN, 120), true);
    for (size_t s = 0; s < e.control_points.size(); ++s) {
      ImGui::PushID(static_cast<int>(s));
      ImGui::Text("段 [%zu]", s);
      for (int p = 0; p < 3 && s < e.control_points.size(); ++p) {
        ImGui::PushID(p);
        const std::array<float, 2> point = e.control_points[s][static_cast<size_t>(p)];
        point_row("##cp", point, send, "control_points." + std::to_string(s) + "." + std::to_string(p));
        ImGui::PopID();
      }
      if (ImGui::SmallButton("-段") && e.control_points.size() > 1)
        send("control_points.rem", field_value(static_cast<int>(s)));
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (ImGui::SmallButton("+段")) send("control_points.add", "null");
  }
  ImGui::PopID();
}

// ---------------------------------------------------------------- geometry children and nesting

namespace {

// One structural geometry action: header, method, payload, then the rest.
void geometry_action(App& app, const std::function<void()>& call, const std::function<void()>& after) {
  app.with_gate([&] {
    app.push_shell_to_py("geometry");
    call();
    app.reload_payload_buf("geometry");
    after();
    app.mark_editor_dirty("geometry");
    app.request_doc_recompute(app.shells[1].doc_id, 0);
  });
}

void reload_selected_shapes(App& app) {
  app.reload_geometry_child_fields();
  app.reload_geometry_nest();
  app.reload_geometry_nest_fields();
}

// A bordered list of labels; returns the clicked index or -1.
int draw_pick_list(const char* id, float height, const std::vector<std::string>& labels, int selected) {
  int clicked = -1;
  ImGui::BeginChild(id, ImVec2(-FLT_MIN, height), true);
  for (size_t i = 0; i < labels.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(labels[i].c_str(), static_cast<int>(i) == selected)) clicked = static_cast<int>(i);
    entry_tooltip(labels[i].c_str());
    ImGui::PopID();
  }
  ImGui::EndChild();
  return clicked;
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
      g.add_type_idx = 0;
      g.nest_add_type_idx = 0;
      request_doc_recompute(shells[1].doc_id, 0);
    });
  }

  const int clicked = draw_pick_list("##geo_shapes", 120, g.child_labels, g.child_sel);
  if (clicked >= 0) {
    g.child_sel = clicked;
    g.nest_sel = -1;
    with_gate([this] { reload_selected_shapes(*this); });
  }

  const bool three = g.dim == "3d";
  const bool dim_ok = three || g.dim == "2d";
  const char* const* table = three ? kGeoAddTypes3d : kGeoAddTypes2d;
  const int count = three ? 9 : 6;
  if (g.add_type_idx < 0 || g.add_type_idx >= count) g.add_type_idx = 0;
  ImGui::BeginDisabled(!(dim_ok && writable));
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##geo_add_type", &g.add_type_idx, table, count);
  const bool collection = std::strcmp(table[g.add_type_idx], "collection") == 0;
  if (!collection) {
    same_line_if_room(100);
    ImGui::SetNextItemWidth(field_width(160));
    ImGui::InputText("##geo_add_mat", g.add_material, sizeof g.add_material);
    same_line_if_room(button_width("选材料##add"));
    if (ImGui::Button("选材料##add")) open_material_ref_picker(0);
  }
  same_line_if_room(button_width("添加"));
  if (ImGui::Button("添加")) {
    const std::string type = table[g.add_type_idx];
    const std::string material = collection ? "" : g.add_material;
    geometry_action(
        *this, [&] { py_call_v2(embed, "add_geometry_child", type, material); },
        [&] {
          reload_geometry_shapes();
          g.nest_sel = -1;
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
    geometry_action(
        *this, [&] { py_call_v1(embed, "remove_geometry_child", std::to_string(sel)); },
        [&] {
          if (g.child_sel >= before - 1) --g.child_sel;
          g.nest_sel = -1;
          reload_geometry_shapes();
          reload_selected_shapes(*this);
        });
  }
  ImGui::EndDisabled();

  separator_text("选中项参数");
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
  if (g.nest_add_type_idx < 0 || g.nest_add_type_idx >= count) g.nest_add_type_idx = 0;
  ImGui::BeginDisabled(!writable);
  ImGui::SetNextItemWidth(140);
  ImGui::Combo("##geo_nest_add_type", &g.nest_add_type_idx, table, count);
  same_line_if_room(100);
  ImGui::SetNextItemWidth(field_width(160));
  ImGui::InputText("##geo_nest_add_mat", g.nest_add_material, sizeof g.nest_add_material);
  same_line_if_room(button_width("选材料##nest_add"));
  if (ImGui::Button("选材料##nest_add")) open_material_ref_picker(15);
  same_line_if_room(button_width("添加嵌套"));
  ImGui::BeginDisabled(!dim_ok);
  if (ImGui::Button("添加嵌套")) {
    const bool has_parent = g.nest_sel >= 0 && g.nest_sel < static_cast<int>(g.nest_paths.size());
    const std::string parent = has_parent ? g.nest_paths[static_cast<size_t>(g.nest_sel)] : "";
    const std::string type = table[g.nest_add_type_idx];
    const std::string material = g.nest_add_material;
    const std::string child = std::to_string(g.child_sel);
    geometry_action(
        *this, [&] { py_call_v4(embed, "add_geometry_nest_child", child, parent, type, material); },
        [&] {
          reload_geometry_shapes();
          reload_geometry_child_fields();
          reload_geometry_nest();
          g.nest_sel = static_cast<int>(g.nest_labels.size()) - 1;
          reload_geometry_nest_fields();
        });
  }
  ImGui::EndDisabled();
  same_line_if_room(button_width("删除嵌套"));
  ImGui::BeginDisabled(g.nest_sel < 0);
  if (ImGui::Button("删除嵌套") && g.nest_sel < static_cast<int>(g.nest_paths.size())) {
    const int before = static_cast<int>(g.nest_labels.size());
    const std::string path = g.nest_paths[static_cast<size_t>(g.nest_sel)];
    const std::string child = std::to_string(g.child_sel);
    geometry_action(
        *this, [&] { py_call_v2(embed, "remove_geometry_nest_child", child, path); },
        [&] {
          if (g.nest_sel >= before - 1) --g.nest_sel;
          reload_geometry_shapes();
          reload_selected_shapes(*this);
        });
  }
  ImGui::EndDisabled();
  if (g.nest_sel >= 0) {
    separator_text("选中嵌套参数");
    draw_geometry_leaf_fields(true);
  }
  ImGui::EndDisabled();
}

}  // namespace lumra_gui
