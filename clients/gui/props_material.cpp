// The material field editors: the dispersion sides n and k, reference air,
// thermal model, tensor, callback and the mixtures' fractions and references.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "gui_json.h"
#include "i18n.h"
#include "props_rows.h"
#include "ui_widgets.h"

namespace lumra_gui {

// ---------------------------------------------------------------- material field editors

namespace {

const ImVec4 kThermalErrorText(1.0f, 0.4f, 0.2f, 1.0f);

// The fields of one dispersion side of the material form.
struct NkSide {
  // The side's letter, "n" or "k", which also starts its field paths. The members declared as
  // references point into the form, so writing through a side changes the form, and a side must
  // not outlive it.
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

// The values are bound by position, so their order must match the members of NkSide. Swapping two
// of the same type, such as n_wl_min and n_wl_max, would still compile and cross the two fields.
NkSide side_n(MaterialForm& f) {
  return {"n",          f.n_mode,      f.n_value,          f.n_formula,          f.n_formula_idx, f.n_coefficients,
          f.n_coeff_names, f.n_formula_expr, f.n_wl_min_unbounded, f.n_wl_max_unbounded, f.n_wl_min, f.n_wl_max,
          f.n_curve_x,  f.n_curve_y,   f.n_interpolator,   f.n_endpoint_low,     f.n_endpoint_high};
}

// Keeps the order of side_n. An n_ member left in this list would compile as well and make the k
// editor write to the n side.
NkSide side_k(MaterialForm& f) {
  return {"k",          f.k_mode,      f.k_value,          f.k_formula,          f.k_formula_idx, f.k_coefficients,
          f.k_coeff_names, f.k_formula_expr, f.k_wl_min_unbounded, f.k_wl_max_unbounded, f.k_wl_min, f.k_wl_max,
          f.k_curve_x,  f.k_curve_y,   f.k_interpolator,   f.k_endpoint_low,     f.k_endpoint_high};
}

// field: the text field that sent the value, taken right after its widget.
void send_mat(App& app, const std::string& path, const std::string& value, ImGuiID field = App::edited_text_field()) {
  // The refusal path in draw_wl_window builds the same "path|value" text, so the two must keep one
  // format. The lambda refers to the arguments and must not be kept after this call.
  app.with_field_gate(KindMaterial, field, path + "|" + value, [&app, &path, &value] { app.set_mat_field(path, value); });
}

// For the n side, ".mode" gives "n.mode".
std::string side_path(const NkSide& side, const char* rest) { return std::string(side.s) + rest; }

void draw_coefficients(App& app, NkSide& side) {
  for (size_t i = 0; i < side.coeffs.size(); ++i) {
    const std::string name = i < side.names.size() ? side.names[i] : std::string();
    // Unused slots are skipped without renumbering the rest: if slot 1 of four is unused, the rows
    // still send to coeff.0, coeff.2 and coeff.3.
    if (name == "unused") continue;
    ImGui::PushID(static_cast<int>(i));
    char index_label[24];
    std::snprintf(index_label, sizeof index_label, "[%d]", static_cast<int>(i));
    // The name list may be shorter than the coefficients; a slot without a name is labelled by its
    // index, such as "[3]".
    prop_label(name.empty() ? index_label : name.c_str());
    float c = side.coeffs[i];
    if (typed(app, ImGui::InputFloat("##c", &c, 0, 0, "%.6g")))
      send_mat(app, side_path(side, ".coeff.") + std::to_string(i), field_value(c));
    ImGui::PopID();
  }
}

void draw_wl_window(App& app, NkSide& side) {
  prop_label("波长窗 (µm)");
  // The window is edited in local copies because its two flags and two bounds are sent together as
  // one value.
  bool lo_open = side.wl_min_unbounded, hi_open = side.wl_max_unbounded;
  float lo = side.wl_min, hi = side.wl_max;
  const std::string s = side.s;
  bool changed = ImGui::Checkbox(("无下限##" + s).c_str(), &lo_open);
  cut_label_tooltip("无下限");
  ImGui::SameLine();
  // The compound assignment always evaluates its right side, so the second checkbox is drawn even
  // when the first has just changed; a short-circuit "or" would drop it for that frame.
  changed |= ImGui::Checkbox(("无上限##" + s).c_str(), &hi_open);
  cut_label_tooltip("无上限");
  // Stays 0 when only a checkbox changed. Otherwise it keeps the id of the bound that was edited,
  // taken before the next input is drawn.
  ImGuiID field = 0;
  const auto bound = [&app, &changed, &field](const std::string& id, float& v, bool line_ends) {
    if (!typed(app, ImGui::InputFloat(id.c_str(), &v, 0, 0, "%.6g"), line_ends)) return;
    changed = true;
    field = App::edited_text_field();
  };
  if (!lo_open) {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.48f);
    // The lower bound ends its line only when the upper one is open and so has no input beside it.
    bound("##wlmin_" + s, lo, hi_open);
    if (!hi_open) ImGui::SameLine();
  }
  if (!hi_open) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    bound("##wlmax_" + s, hi, true);
  }
  if (!changed) return;
  // Built before the checks, because a refusal reports the same path and value that a send would
  // have carried.
  const std::string path = s + ".wl_window", value = wl_window_value(lo_open, hi_open, lo, hi);
  // Only a bound in use has to be finite; the number behind an open bound is not looked at.
  if ((!lo_open && !std::isfinite(lo)) || (!hi_open && !std::isfinite(hi))) {
    app.refuse_field_edit(KindMaterial, field, path + "|" + value, tr("err.props.wl_nan"));
    return;
  }
  // Equal bounds are refused too: 0.5 to 0.5 fails because the upper bound must be strictly
  // greater. With one side open there is no order to check.
  if (!lo_open && !hi_open && !(hi > lo)) {
    app.refuse_field_edit(KindMaterial, field, path + "|" + value, tr("err.props.wl_order"));
    return;
  }
  // The id is passed explicitly, because the default would be read here, after both inputs have
  // been drawn.
  send_mat(app, path, value, field);
}

void draw_curve(App& app, NkSide& side) {
  const std::string s = side.s;
  value_cell();
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  // A collapsed section skips the import button, the choices and the table alike.
  if (!header(("采样表##" + s).c_str())) return;
  if (ImGui::Button(("从文件导入##" + s).c_str())) app.open_curve_import(side.s);
  cut_label_tooltip("从文件导入");
  prop_label("插值");
  // The choice writes its index into the form, and the same index picks the id to send, so the
  // label and id tables must keep one order. A negative index has no id and is not sent.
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
  // A row needs both coordinates, so five x values with four y values count as four samples. It is
  // a function because a send in the table loop may change the lists, and the count has to be
  // current.
  const auto samples = [&side] { return std::min(side.x.size(), side.y.size()); };
  if (samples() == 0) {
    ImGui::TextDisabled("请从文件导入采样点");
  } else if (ImGui::BeginTable("##curve_tbl", 2,
                               ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                   ImGuiTableFlags_ScrollY,
                               ImVec2(-FLT_MIN, 0))) {
    // Keeps the header row in view while the samples scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("λ (µm)");
    ImGui::TableSetupColumn(s == "n" ? "n" : "k");
    ImGui::TableHeadersRow();
    // Only the visible rows are submitted: a curve may hold many thousand samples.
    ImGuiListClipper clipper;
    // The clipper is given the count once, so the loop must cope with a list that becomes shorter
    // while it runs.
    clipper.Begin(static_cast<int>(samples()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        ImGui::TableNextRow();
        const size_t at = static_cast<size_t>(i);
        // Skips rows the clipper still expects but the lists no longer hold.
        if (at >= samples()) continue;
        ImGui::PushID(i);
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-FLT_MIN);
        float xv = side.x[at];
        if (typed(app, ImGui::InputFloat("##x", &xv, 0, 0, "%.6g")))
          send_mat(app, s + ".curve.x." + std::to_string(at), field_value(xv));
        ImGui::TableSetColumnIndex(1);
        // Sending the x value may have refilled the curve, so the row is checked again before y is
        // read; otherwise the index could lie past the end.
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

// The side is passed by value, but its members are references, so the copy still edits the form
// itself.
void draw_nk_side(App& app, NkSide side) {
  const bool is_n = side.s[0] == 'n';
  const char* const* ids = is_n ? kNkModeIdsN : kNkModeIdsK;
  const char* const* labels = is_n ? kNkModeLabelsN : kNkModeLabelsK;
  // The n side offers four modes and the k side three, and the same count limits both the choice
  // and the id lookup.
  const int count = is_n ? 4 : 3;
  const MaterialForm& f = app.material_form;
  ImGui::PushID(side.s);
  prop_label(is_n ? "n：色散模式" : "k：色散模式");
  int mode = side.mode;
  if (choice("##mode", &mode, labels, count) && mode >= 0 && mode < count)
    send_mat(app, side_path(side, ".mode"), field_value(ids[mode]));

  // The rows follow the stored mode, not the local copy from the combo, so they keep matching the
  // form when a change does not take effect. An index out of range gives an empty id, and no rows
  // are drawn.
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
      // The stored index may not fit the current list of formulas; it returns to 0 before it is
      // used.
      if (side.formula_idx < 0 || side.formula_idx >= static_cast<int>(f.formula_names.size())) side.formula_idx = 0;
      if (choice("##formula", &side.formula_idx, f.formula_names)) {
        // The name is copied first, so the value sent does not depend on a list that the send
        // might refill.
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
        // The path is fixed to n because this branch works on the gas formula index of n, not on a
        // member of the side.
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
  // Decides on three things below: the reserved width, the tooltip with its click requests, and
  // the clear button.
  const bool has_key = f.relative_air[0] != '\0';
  const float pick_w = button_width("选 relative_air…"), clear_w = button_width("清除##rel_air");
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  prop_label_err("relative_air", f.relative_air_error);
  // The buttons go below a field that would be left too narrow for a key.
  ImGui::SetNextItemWidth(field_width(pick_w + spacing + (has_key ? clear_w + spacing : 0)));
  if (f.relative_air_error) ImGui::PushStyleColor(ImGuiCol_FrameBg, kMarkedFieldBg);
  // The key cannot be typed; it is set through the picker, and the click and hover tests below
  // refer to this field.
  ImGui::InputText("##relative_air", f.relative_air, sizeof f.relative_air, ImGuiInputTextFlags_ReadOnly);
  if (f.relative_air_error) ImGui::PopStyleColor();
  if (has_key && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s\n%s", f.relative_air, kRefTooltip);
    ref_requests(app, "material", f.relative_air, ImGui::IsMouseClicked(ImGuiMouseButton_Left),
                 ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
  }
  same_line_if_room(pick_w);
  if (ImGui::Button("选 relative_air…")) app.open_material_ref_picker(RefPickRelativeAir);
  if (has_key) {
    same_line_if_room(clear_w);
    // Clearing is sent as a change of "ria" to the unspecified state; the key itself is not sent
    // here.
    if (ImGui::Button("清除##rel_air")) send_mat(app, "ria", field_value(kAirReferenceIds[AirUnspecified]));
  }
}

void draw_absoluteness(App& app) {
  MaterialForm& f = app.material_form;
  prop_label("折射率绝对性");
  const int cur = f.ria;
  // Collects the click, so that the send happens after the combo has been closed.
  int pick = -1;
  if (ImGui::BeginCombo("##ria", cur >= 0 && cur < AirReferenceCount ? kRiaLabels[cur] : "未指定")) {
    for (int i = 0; i < AirReferenceCount; ++i) {
      // The relative entry needs a reference material, so it stays locked until one is chosen.
      const bool locked = i == AirRelative && f.relative_air[0] == '\0';
      ImGui::BeginDisabled(locked);
      if (ImGui::Selectable(kRiaLabels[i], i == cur)) pick = i;
      if (i == cur) ImGui::SetItemDefaultFocus();
      ImGui::EndDisabled();
      // ImGui normally reports a disabled item as not hovered; without this flag the hint would
      // not appear on the locked entry.
      if (locked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("请先选择 relative_air $ref");
    }
    ImGui::EndCombo();
  }
  // Picking the current entry again sends nothing.
  if (pick >= 0 && pick != cur) send_mat(app, "ria", field_value(kAirReferenceIds[pick]));
}

void draw_water_vapor(App& app) {
  static const char* const kModes[2] = {"干空气", "含水汽"};  // by WaterVaporMode
  MaterialForm& f = app.material_form;
  prop_label("水汽");
  int mode = f.water_vapor_mode;
  if (choice("##wv", &mode, kModes, 2)) {
    // One path takes either the word "dry" or a pressure. Switching to vapor sends the stored
    // pressure if it is positive and 1000 Pa otherwise, so 250 stays 250 and 0 becomes 1000.
    if (mode == WaterVaporDry) send_mat(app, "water_vapor", field_value("dry"));
    else send_mat(app, "water_vapor", field_value(f.water_vapor_pa > 0 ? f.water_vapor_pa : 1000.0f));
  }
  // Tests the stored mode rather than the combo's copy, so the pressure row appears only once the
  // form holds the new mode.
  if (f.water_vapor_mode == WaterVaporWith) {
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
  // An incomplete model counts as on, which keeps its coefficient rows open for completing and
  // lets the checkbox switch it off.
  bool on = f.thermal_enabled || f.thermal_incomplete;
  if (ImGui::Checkbox("启用热光效应", &on)) send_mat(app, "thermal.enabled", field_value(on));
  cut_label_tooltip("启用热光效应");
  // Reads the form again instead of the local flag, so the rows reflect what the send above
  // actually changed.
  if (!(f.thermal_enabled || f.thermal_incomplete)) return;
  if (!ImGui::BeginTable("##thermal", 2, ImGuiTableFlags_SizingStretchProp)) return;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (int i = 0; i < 6; ++i) {
    ImGui::PushID(i);
    prop_label(kThermalCoeffLabels[i]);
    float c = f.thermal_coeffs[i];
    // The six coefficients go to "thermal.0" through "thermal.5" in the order of the labels.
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
    // Each input's id is taken right after that input is drawn, because the second one follows on
    // the same line before the value is sent.
    ImGuiID field = 0;
    bool changed = typed(app, ImGui::InputFloat("##re", &re, 0, 0, "%.6g"), false);
    if (changed) field = App::edited_text_field();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (typed(app, ImGui::InputFloat("##im", &im, 0, 0, "%.6g"))) {
      changed = true;
      field = App::edited_text_field();
    }
    // Both parts go out together as one complex value: editing the imaginary part of entry 3 sends
    // "abcde.3" with the real part as shown.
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
  // A keystroke only touches the editor, and the text is sent when the input is left. The check
  // refers to the last widget drawn, so it has to stay directly behind the input.
  if (ImGui::IsItemDeactivatedAfterEdit()) send_mat(app, "callback_entry", field_value(f.callback_entry));
  prop_label("callback_source");
  if (text_multiline("##callback_source", f.callback_source, kCallbackSourceBytes, ImVec2(-FLT_MIN, 160)))
    touch(app, "material");
  if (ImGui::IsItemDeactivatedAfterEdit())
    send_mat(app, "callback_source", json_escape_str(f.callback_source.c_str()));
}

// Shared by both mixtures, which differ only in labels, ids, paths and picker targets. The buffers
// belong to the form, and the fraction is edited as a copy.
void draw_fraction_and_refs(App& app, const char* slider_label, const char* slider_id, float value, const char* path,
                            const char* label_a, const char* id_a, char* buf_a, const char* button_a, int target_a,
                            const char* label_b, const char* id_b, char* buf_b, const char* button_b, int target_b) {
  prop_label(slider_label);
  float v = value;
  if (ImGui::SliderFloat(slider_id, &v, 0, 1, "%.4f")) send_mat(app, path, field_value(v));
  // The target is captured by value, since the parameter is gone once this function returns; the
  // id serves both as the row's key and as its widget id.
  ref_row(app, id_a, label_a, id_a, buf_a, button_a, "material", [&app, target_a] { app.open_material_ref_picker(target_a); });
  ref_row(app, id_b, label_b, id_b, buf_b, button_b, "material", [&app, target_b] { app.open_material_ref_picker(target_b); });
}

}  // namespace

void App::draw_material_fields() {
  MaterialForm& f = material_form;
  // An index outside 0 to 4 gives an empty type, and then no fields are drawn.
  const std::string type = f.type_idx >= 0 && f.type_idx < 5 ? kMatTypes[f.type_idx] : "";
  if (type == "isotropic_dispersion") {
    draw_nk_side(*this, side_n(f));
    draw_nk_side(*this, side_k(f));
    prop_label("指定参考温度");
    bool spec = f.t_ref_specified;
    if (ImGui::Checkbox("##t_ref_spec", &spec)) send_mat(*this, "t_ref.specified", field_value(spec));
    // The temperature input is shown only while the form says that a reference temperature is
    // specified.
    if (f.t_ref_specified) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(-FLT_MIN);
      float t = f.T_ref_C;
      if (typed(*this, ImGui::InputFloat("##t_ref", &t, 0, 0, "%.6g"))) send_mat(*this, "T_ref_C", field_value(t));
    }
    draw_reference_air(*this);
    draw_absoluteness(*this);
    // Water vapor applies to a single formula. Mode index 3 exists for n alone, whose table has
    // four entries, and the formula name must match as well, because the name by itself says
    // nothing about the mode in use.
    if (f.n_mode == 3 && std::strcmp(f.n_formula, "formula_vl_gases_edlen") == 0) draw_water_vapor(*this);
    draw_thermal(*this);
  } else if (type == "anisotropic_nk") {
    draw_tensor(*this);
  } else if (type == "user_defined") {
    draw_callback(*this);
  } else if (type == "maxwell_garnett") {
    draw_fraction_and_refs(*this, "volume_fraction", "##vf", f.volume_fraction, "volume_fraction", "host $ref",
                           "##host", f.host, "选 host…", RefPickHost, "inclusion $ref", "##inclusion", f.inclusion,
                           "选 inclusion…", RefPickInclusion);
  } else if (type == "packing_density") {
    draw_fraction_and_refs(*this, "packing_density", "##packing", f.packing_density, "packing_density",
                           "base $ref", "##base", f.base, "选 base…", RefPickBase, "void_material $ref", "##void",
                           f.void_material, "选 void…", RefPickVoidMaterial);
  }
}

}  // namespace lumra_gui
