// The geometry shape fields of a child or nested shape: sizes, generatrix,
// axial truncation and its source, layers, mesh, placement, material and outline.
#include <imgui.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "file_picker.h"
#include "gui_json.h"
#include "props_rows.h"
#include "shape_rows.h"
#include "ui_widgets.h"

namespace lumra_gui {

// ---------------------------------------------------------------- geometry shape fields

namespace {

// Edits a copy and sends it when typed reports a change; the caller's value is left alone, which
// is why it is passed by value.
void float_row(const char* label, const char* id, float value, const FieldSend& send, const char* path) {
  prop_label(label);
  float v = value;
  if (typed(send.app, ImGui::InputFloat(id, &v, 0.01f, 0.1f, "%.6g"))) send(path, field_value(v));
}

// The fast argument is the step ImGui applies while Ctrl is held, so a row given 10 moves by 1 or
// by 10.
void int_row(const char* label, const char* id, int value, int fast, const FieldSend& send, const char* path) {
  prop_label(label);
  int v = value;
  if (typed(send.app, ImGui::InputInt(id, &v, 1, fast))) send(path, field_value(v));
}

// The size rows of `type` from the table; false when it has none.
template <class Form, size_t N>
bool draw_size_rows(const SizeRow<Form> (&rows)[N], const Form& form, const std::string& type, const FieldSend& send) {
  // The loop runs through the whole table instead of stopping at a match, because a type may own
  // several rows. The result lets callers put this call first in an else-if chain and handle the
  // types without table rows after it.
  bool any = false;
  for (const SizeRow<Form>& row : rows) {
    if (type != row.type) continue;
    float_row(row.label, row.id, form.*row.member, send, row.path);
    any = true;
  }
  return any;
}

// A float row edited in place, then sent.
void float_row_in_place(const char* label, const char* id, float& value, const FieldSend& send,
                        const std::string& path) {
  // Unlike float_row, this writes straight into the form through the reference, so the new number
  // is already stored when send is called.
  prop_label(label);
  if (typed(send.app, ImGui::InputFloat(id, &value, 0.01f, 0.1f, "%.6g"))) send(path, field_value(value));
}

void text_sent_on_leave(const char* label, const char* id, char* buf, size_t size, const FieldSend& send,
                        const std::string& path) {
  prop_label(label);
  typed(send.app, ImGui::InputText(id, buf, size));
  // The buffer changes with each keystroke, but the value is sent once, when the input loses focus
  // after an edit. The query concerns the last widget, so no other widget may be drawn between the
  // input and this line.
  if (ImGui::IsItemDeactivatedAfterEdit()) send(path, field_value(buf));
}

// The generatrix rows of a surface of revolution; every path starts with prefix.
void draw_generatrix_fields(const GeneratrixRefs& g, const FieldSend& send, const std::string& prefix) {
  // These are references to arrays, not pointers, so sizeof type below gives 16 and the copies are
  // cut at the true buffer size. Writes through them land in the form state behind g, even though
  // g itself is const.
  char (&type)[16] = g.type;
  char (&kind)[32] = g.kind;
  char (&entry)[128] = g.callback_entry;
  std::string& source = g.callback_source;
  float &R = g.R, &a = g.a, &b = g.b, &z_lo = g.z_lo, &z_hi = g.z_hi;
  bool &top_flat = g.top_flat, &bot_flat = g.bot_flat;
  // With the prefix "source." the radius goes to "source.generatrix.R", with an empty prefix to
  // "generatrix.R".
  const std::string P = prefix + "generatrix.";
  value_cell();
  separator_text("generatrix");
  ImGui::SetNextItemWidth(-FLT_MIN);
  // Text other than "python" shows as the first entry without being changed. The rows below
  // compare the stored text itself, so an unknown type gets neither set of rows.
  int ti = std::strcmp(type, "python") == 0 ? 1 : 0;
  if (ImGui::Combo("##gen_type", &ti, kGeneratrixTypes, 2)) {
    // The form is updated at once, so the rows below already follow the new type in this frame.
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
    // R is shown for each built-in kind. The spheroid adds a and b, and both truncated kinds add
    // the z limits and the flat flags; another kind gets R alone.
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
    // The source is sent as an escaped JSON string when the editor loses focus, not on each
    // keystroke.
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
  // Read after the combo, so a source type picked in this frame already decides which rows follow.
  const std::string type = e.source_type;
  // The call draws the rows as it tests the type, so the empty branch only keeps the chain from
  // going further.
  if (draw_size_rows(kSourceSizeRows, e, type, send)) {
    // the sizes of a sphere, spheroid, cylinder or ellipsoid
  } else if (type == "revolution") {
    int_row("source.nparam", "##src_np", e.source_nparam, 1, send, "source.nparam");
    float_row("source.r_circ (µm)", "##src_rc", e.source_r_circ, send, "source.r_circ");
    int_row("source.nint", "##src_ni", e.source_nint, 10, send, "source.nint");
    // The widget ids are the same as for a shape's own generatrix. They do not clash, because one
    // shape is either a revolution or axially truncated and so draws just one of the two.
    draw_generatrix_fields(source_generatrix(e), send, "source.");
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
  // With (1, 2) stored and (1, 5) typed, the first component matches and 5 goes to path ".1". The
  // else also means that stored, a reference into the caller's data, is not read again after a
  // send that might refill it.
  if (differs(v[0], stored[0])) send(path + ".0", field_value(v[0]));
  else if (differs(v[1], stored[1])) send(path + ".1", field_value(v[1]));
}

void draw_layered_spheroid(GeoExtendedFormState& e, const FieldSend& send) {
  prop_label("layers");
  ImGui::BeginChild("##geo_layers", ImVec2(-FLT_MIN, 80), true);
  // The c semi-axes set the number of layers; the other lists are read by the same index and may
  // be shorter.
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
  // The size test comes after the button, so the button is always drawn, but a click on the last
  // remaining layer does nothing.
  if (ImGui::SmallButton("-层") && e.layer_semi_axes_c.size() > 1) send("layers.rem", field_value(e.layer_sel));

  // The selection is read and checked after the buttons, because their sends may have changed the
  // lists. If three layers shrink to two while index 2 is still selected, the rows are left out
  // for this frame.
  const int i = e.layer_sel;
  if (i < 0 || static_cast<size_t>(i) >= e.layer_semi_axes_c.size()) return;
  // A list too short for the selected layer yields NaN instead of a read past its end.
  const auto at = [i](const std::vector<float>& list) {
    return static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : NAN;
  };
  const std::string n = std::to_string(i);
  // The rows carry the layer's identity: an input still active after a refill
  // must not go on typing into another layer.
  ImGui::PushID(i);
  // The joined path is a temporary that lives until the call ends, so float_row may use the
  // pointer but must not keep it.
  float_row("semi_axis_c (µm)", "##lc", at(e.layer_semi_axes_c), send, ("layer_semi_axes_c." + n).c_str());
  float_row("semi_axis_a (µm)", "##la", at(e.layer_semi_axes_a), send, ("layer_semi_axes_a." + n).c_str());
  float_row("n", "##ln", at(e.layer_n), send, ("layer_n." + n).c_str());
  float_row("k", "##lk", at(e.layer_k), send, ("layer_k." + n).c_str());
  ImGui::PopID();
}

}  // namespace

// One body serves both the selected child and the selected nested shape. The flag picks the form
// here and travels in send, so each edit carries the form it belongs to.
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
  // A collection that is itself a child offers only its name and a count of its shapes; it returns
  // before placement, material and outline.
  if (!nest && type == "geometry_collection") {
    prop_label("name");
    if (typed(*this, ImGui::InputText("##geo_child_name", f.name, sizeof f.name))) touch(*this, "geometry");
    // Each keystroke only touches the editor; the name is sent when the input is left. It goes
    // through its own gate and set_geo_field instead of send.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      const std::string name = json_escape_str(f.name);
      with_field_gate(KindGeometry, edited_text_field(), "name|" + name, [this, &name] { set_geo_field("name", name); });
    }
    prop_label("内含子形");
    ImGui::TextDisabled("N=%d（MVP 不进嵌套 collection 编辑）", f.n_shapes);
    return;
  }

  // The child and nested forms can both be drawn in one frame with equal widget ids such as
  // "##geo_hw", so each gets its own id scope. The returns above come before this push and need no
  // PopID.
  ImGui::PushID(nest ? "geo_nest_fields" : "geo_child_fields");
  GeoExtendedFormState& e = f.ext;
  if (draw_size_rows(kShapeSizeRows, f, type, send)) {
    // the sizes of a circle, sphere, spheroid, cylinder or ellipsoid
  } else if (type == "rect" || type == "ellipse") {
    prop_label("halfwidth (µm)");
    // Editing either box sends both components, the untouched one with the value it already shows.
    float hw[2] = {f.halfwidth[0], f.halfwidth[1]};
    if (typed(*this, ImGui::InputFloat2("##geo_hw", hw, "%.6g")))
      send_all({{"halfwidth.0", field_value(hw[0])}, {"halfwidth.1", field_value(hw[1])}});
  } else if (type == "revolution") {
    int_row("nparam", "##geo_np", e.nparam, 1, send, "nparam");
    float_row("r_circ (µm)", "##geo_rc", e.r_circ, send, "r_circ");
    int_row("nint", "##geo_ni", e.nint, 10, send, "nint");
    prop_label("theta_breaks");
    // The size is tested on each pass, since a send inside the loop may refill the list. The index
    // scope keeps the repeated "##tb" ids apart.
    for (size_t i = 0; i < e.theta_breaks.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::SetNextItemWidth(-FLT_MIN);
      float v = e.theta_breaks[i];
      if (typed(*this, ImGui::InputFloat("##tb", &v, 0.01f, 0.1f, "%.6g"))) send("theta_breaks." + std::to_string(i), field_value(v));
      ImGui::PopID();
    }
    draw_generatrix_fields(own_generatrix(e), send, "");
  } else if (type == "axial_truncated") {
    draw_axial_block(e, send);
  } else if (type == "layered_spheroid") {
    draw_layered_spheroid(e, send);
  } else if (type == "fem") {
    prop_label("mesh_stl");
    ImGui::TextUnformatted(e.mesh_stl_summary[0] ? e.mesh_stl_summary : "(未导入)");
    const PathFieldResult r =
        path_field_prop("导入 STL…", "##stl_imp", e.import_stl_path, sizeof e.import_stl_path, ".stl", false);
    // Typing a path only touches the editor; the import itself is sent once the path is committed.
    if (r.edited || r.committed) touch(*this, "geometry");
    if (r.committed) send("import_stl", field_value(f.ext.import_stl_path));
    float_row("scale", "##fem_scale", f.ext.scale, send, "scale");
  }

  // A solid has three center components and three Euler angles, a flat shape two components and
  // one angle. In both cases the first two center components are the same fields.
  if (f.is3d) {
    prop_label("center (µm)");
    float c[3] = {f.center[0], f.center[1], f.center[2]};
    if (typed(*this, ImGui::InputFloat3("##geo_c", c, "%.6g")))
      send_all({{"center.0", field_value(c[0])}, {"center.1", field_value(c[1])}, {"center.2", field_value(c[2])}});
    prop_label("euler_angles (deg)");
    // Angles pass through angle_shown on the way to the widget and angle_value on the way back, so
    // a change to one conversion needs the matching change in the other.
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

  // The picker target differs for the two forms, so that a chosen material goes back to the form
  // from which the picker was opened.
  ref_row(*this, nest ? "geo_nest_mat" : "geo_child_mat", "material $ref", "##geo_mat", f.material, "选择材料…",
          "material", [this, nest] { open_material_ref_picker(nest ? RefPickGeoNestMaterial : RefPickGeoChildMaterial); });

  if (type == "poly") {
    prop_label("vertices (µm)");
    ImGui::BeginGroup();
    for (size_t i = 0; i < f.vertices.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      // Leaves room for the minus button beside the inputs: with 300 available, a frame height of
      // 20 and a spacing of 8, the inputs get 272.
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() -
                              ImGui::GetStyle().ItemSpacing.x);
      point_row("##vtx", f.vertices[i], send, "vertices." + std::to_string(i));
      ImGui::SameLine();
      // The outline keeps at least three vertices. The button is still drawn for a triangle, but
      // its click sends nothing.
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
      // The segment count is tested again for each point, because a send from the previous point
      // may have refilled the list with fewer segments.
      for (int p = 0; p < 3 && s < e.control_points.size(); ++p) {
        ImGui::PushID(p);
        // Copied rather than referenced, so point_row does not depend on storage that a refill
        // could replace.
        const std::array<float, 2> point = e.control_points[s][static_cast<size_t>(p)];
        point_row("##cp", point, send, "control_points." + std::to_string(s) + "." + std::to_string(p));
        ImGui::PopID();
      }
      // At least one segment stays; with a single one the click is ignored.
      if (ImGui::SmallButton("-段") && e.control_points.size() > 1)
        send("control_points.rem", field_value(static_cast<int>(s)));
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (ImGui::SmallButton("+段")) send("control_points.add", "null");
  }
  // Every path below the matching PushID must reach this line, so a new branch may not return
  // early without popping the scope.
  ImGui::PopID();
}

}  // namespace lumra_gui
