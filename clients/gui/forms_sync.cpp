// Kind shells and their view parameters mirrored from the session and sent
// back; the remotes, the per-kind trees and the session's defaults.
//
// Index:
//   view object: cut-out, reader, builder
//   tree text parser
//   shells: sync_shell_from_py, reload_payload_buf, push_shell_to_py, writeback
//   view sync: sync_view_from_py, push_view_to_py
//   remotes and default colormap
//   trees
//   default region of interest
//   $ref picker openers
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"

namespace lumra_gui {

namespace {

// Material type texts after the default "isotropic_dispersion" (index 0).
constexpr const char* kMaterialTypesAfterDefault[] = {"user_defined", "anisotropic_nk", "maxwell_garnett",
                                                      "packing_density"};

// Region used when the session gives no usable bounds.
constexpr float kFilmsFallbackRoi[4] = {-0.5f, 0.5f, -0.5f, 0.5f};
constexpr float kOtherFallbackRoi[4] = {0, 1, 0, 1};

int kind_index(const std::string& kind) {
  for (int k = 0; k < 3; ++k)
    if (kind == kKinds[k]) return k;
  return -1;
}

float to_float(const std::string& t) { return std::strtof(t.c_str(), nullptr); }
int to_int(const std::string& t) { return static_cast<int>(std::strtol(t.c_str(), nullptr, 10)); }

// A number for the session: "%.9g", so values that differ past the sixth
// digit (1000.0001 and 1000.0002) stay apart.
std::string num(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// The object after the first "view": of the reply, braces matched outside
// strings; runs to the end when unbalanced; the whole reply when there is
// no such key or no brace after it.
std::string cut_view_object(const std::string& reply) {
  const size_t key = reply.find("\"view\":");
  if (key == std::string::npos) return reply;
  const size_t open = reply.find('{', key);
  if (open == std::string::npos) return reply;
  int depth = 0;
  bool in_str = false;
  for (size_t i = open; i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return reply.substr(open, i - open + 1);
    }
  }
  return reply.substr(open);
}

}  // namespace

// ---------------------------------------------------------------- view object

bool read_view_reply(const std::string& reply, ViewParams& v) {
  if (!json_get_bool(reply, "ok", false)) return false;
  const std::string o = cut_view_object(reply);
  std::string t;

  v.wavelength_um = to_float(json_get_string(o, "wavelength_um"));
  if (!(t = json_get_string(o, "nx")).empty()) v.nx = to_int(t);
  if (!(t = json_get_string(o, "ny")).empty()) v.ny = to_int(t);
  if (!(t = json_get_string(o, "x0")).empty()) v.x0 = to_float(t);
  if (!(t = json_get_string(o, "x1")).empty()) v.x1 = to_float(t);
  if (!(t = json_get_string(o, "y0")).empty()) v.y0 = to_float(t);
  if (!(t = json_get_string(o, "y1")).empty()) v.y1 = to_float(t);
  copy_utf8_cut(v.raster_method, sizeof v.raster_method, json_get_string(o, "raster_method"));

  t = json_get_string(o, "plot_T_override");  // null reads as the empty text
  if (t.empty() || t == "null") {
    v.plot_T_use_ref = true;
  } else {
    v.plot_T_use_ref = false;
    v.plot_T = to_float(t);
  }
  if (!(t = json_get_string(o, "plot_P_atm")).empty()) v.plot_P_atm = to_float(t);
  if (!(t = json_get_string(o, "plot_n")).empty()) v.plot_n = to_int(t);
  if (!(t = json_get_string(o, "mesh_n_u")).empty()) v.mesh_n_u = to_int(t);
  if (!(t = json_get_string(o, "mesh_n_v")).empty()) v.mesh_n_v = to_int(t);
  if (!(t = json_get_string(o, "films_mode")).empty()) copy_utf8_cut(v.films_mode, sizeof v.films_mode, t);
  if (!(t = json_get_string(o, "films_halfspace_margin")).empty()) v.films_halfspace_margin = to_float(t);
  return true;
}

std::string view_json_text(const ViewParams& v) {
  std::string s = "{";
  s += "\"wavelength_um\":" + num(v.wavelength_um);
  s += ",\"nx\":" + std::to_string(v.nx);
  s += ",\"ny\":" + std::to_string(v.ny);
  s += ",\"x0\":" + num(v.x0);
  s += ",\"x1\":" + num(v.x1);
  s += ",\"y0\":" + num(v.y0);
  s += ",\"y1\":" + num(v.y1);
  s += ",\"raster_method\":" + json_escape_str(v.raster_method);
  s += ",\"plot_T_override\":" + (v.plot_T_use_ref ? std::string("null") : num(v.plot_T));
  s += ",\"plot_P_atm\":" + num(v.plot_P_atm);
  s += ",\"plot_n\":" + std::to_string(v.plot_n);
  s += ",\"mesh_n_u\":" + std::to_string(v.mesh_n_u);
  s += ",\"mesh_n_v\":" + std::to_string(v.mesh_n_v);
  s += ",\"films_mode\":" + json_escape_str(v.films_mode);
  s += ",\"films_halfspace_margin\":" + num(v.films_halfspace_margin);
  s += "}";
  return s;
}

// ---------------------------------------------------------------- tree text

std::vector<TagGroup> parse_tree_flat(const std::string& text) {
  std::vector<TagGroup> tree;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);  // a '\r' stays in the line
    pos = nl + 1;
    if (line.size() < 2 || line[1] != '\t') continue;
    if (line[0] == 'G') {
      tree.push_back(TagGroup{line.substr(2), {}});
    } else if (line[0] == 'L' && !tree.empty() && line.size() > 2) {
      const size_t tab = line.find('\t', 2);
      if (tab == std::string::npos) continue;
      tree.back().leaves.push_back(TreeLeaf{line.substr(2, tab - 2), line.substr(tab + 1)});
    }
  }
  return tree;
}

// ---------------------------------------------------------------- shells

void App::sync_shell_from_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  const int k = static_cast<int>(sh - shells);
  const std::string r = py_call_s1(embed, "shell_json", kind);

  const bool was_connected = connected;
  connected = json_get_bool(r, "connected", false);
  if (was_connected && !connected) clear_all_editors();
  writable = json_get_bool(r, "writable", false);
  note_py_status(json_get_string(r, "status"));

  sh->has_object = json_get_bool(r, "editor_open", false) || json_get_bool(r, "has_object", false);
  sh->opened_key = json_get_string(r, "opened_key");
  sh->doc_id = json_get_string(r, "doc_id");
  sh->dirty = json_get_bool(r, "dirty", false);
  sh->zero_touch = json_get_bool(r, "zero_touch", true);
  copy_utf8_cut(sh->name, sizeof sh->name, json_get_string(r, "name"));
  copy_utf8_cut(sh->comment, sizeof sh->comment, json_get_string(r, "comment"));
  copy_utf8_cut(sh->tags, sizeof sh->tags, json_tags_csv(r, "tags"));

  if (k == 0) {
    const std::string type = json_get_string(r, "material_type");
    material_form.type_idx = 0;
    for (int i = 0; i < 4; ++i)
      if (type == kMaterialTypesAfterDefault[i]) material_form.type_idx = i + 1;
  }

  sh->save_as_pending = json_get_bool(r, "save_as_pending", false);
  if (sh->save_as_pending) {
    copy_utf8_cut(sh->save_as_key, sizeof sh->save_as_key, json_get_string(r, "save_as_key"));
    copy_utf8_cut(sh->save_as_tags, sizeof sh->save_as_tags, json_tags_csv(r, "save_as_tags"));
    save_as_kind = k;
  }

  if (sh->has_object) {
    reload_payload_buf(kind);
    // The kind's form is refilled here once its reader exists; the
    // selections start over so that the first child or layer is taken.
    if (k == 1) {
      geometry_form.child_sel = -1;
      geometry_form.nest_sel = -1;
    } else if (k == 2) {
      films_form.layer_sel = -1;
      films_form.coat_sel = -1;
    }
    sync_view_from_py(kind);
  } else {
    sh->view.valid = false;
    sh->doc_id.clear();
  }
  sync_remotes_from_py();
}

void App::sync_all_shells_from_py() {
  for (const char* kind : kKinds) sync_shell_from_py(kind);
}

void App::reload_payload_buf(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  sh->payload = py_call_s1(embed, "payload_json", kind);
}

void App::push_shell_to_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh || !sh->has_object) return;
  py_call_v4(embed, "set_shell", kind, sh->name, sh->tags, sh->comment);
}

void App::writeback_kind(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (sh && sh->has_object) {
    push_shell_to_py(kind);
    push_view_to_py(kind);
  }
  py_call_s1(embed, "writeback_before_switch", kind);
}

void App::writeback_all_kinds() {
  for (const char* kind : kKinds) writeback_kind(kind);
}

// ---------------------------------------------------------------- view sync

void App::sync_view_from_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  ViewParams& v = sh->view;
  if (!read_view_reply(py_call_s1(embed, "view_json", kind), v)) {
    v.valid = false;
    return;
  }
  switch (kind_index(kind)) {
    case 0:
      material_form.plot_T_use_ref = v.plot_T_use_ref;
      material_form.plot_T = v.plot_T;
      material_form.plot_P_atm = v.plot_P_atm;
      material_form.plot_n = v.plot_n;
      v.valid = true;
      break;
    case 2:
      v.valid = v.films_mode[0] != '\0' && v.mesh_n_u > 2 && v.mesh_n_v > 2;
      break;
    default:
      v.valid = v.raster_method[0] != '\0' && v.nx > 0 && v.ny > 0;
      break;
  }
}

void App::push_view_to_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh || !sh->has_object) return;
  ViewParams& v = sh->view;
  if (kind_index(kind) == 0) {
    v.plot_T_use_ref = material_form.plot_T_use_ref;
    v.plot_T = material_form.plot_T;
    v.plot_P_atm = material_form.plot_P_atm;
    v.plot_n = material_form.plot_n;
  }
  py_call_s2(embed, "set_view", kind, view_json_text(v));
}

// ---------------------------------------------------------------- remotes and default colormap

void App::sync_remotes_from_py() {
  const std::string r = py_call_s(embed, "remotes_json");
  current_remote = json_get_string(r, "connected");  // the remote's name here, not a bool
  if (current_remote.empty()) current_remote = json_get_string(r, "remote");
  writable = json_get_bool(r, "writable", false);
  std::vector<std::string> items;
  json_get_object_array(r, "remotes", items);
  remotes.clear();
  for (const std::string& it : items) {
    Remote rm;
    rm.name = json_get_string(it, "name");
    if (rm.name.empty()) continue;
    rm.host = json_get_string(it, "host");
    rm.port = to_int(json_get_string(it, "port"));
    remotes.push_back(std::move(rm));
  }
}

void App::sync_default_colormap_from_py() {
  const std::string r = py_call_s(embed, "raster_view_json");
  copy_utf8_cut(default_colormap, sizeof default_colormap, json_get_string(r, "raster_colormap"));
}

// ---------------------------------------------------------------- trees

void App::reload_tree(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  sh->tree.clear();
  sh->tree = parse_tree_flat(py_call_s1(embed, "tree_flat", kind));
}

void App::reload_all_trees() {
  for (const char* kind : kKinds) reload_tree(kind);
}

// ---------------------------------------------------------------- default region of interest

void App::load_default_roi(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  with_gate([this, sh, kind] {
    const std::string doc = sh->doc_id;
    if (!doc.empty()) push_shell_to_py(kind);
    const bool films = kind == "films";
    const char* method = films ? "films_default_roi_json" : "geometry_default_roi_json";
    const std::string r = doc.empty() ? py_call_s(embed, method) : py_call_s1(embed, method, doc);
    const std::vector<float> b = json_get_float_array(r, "bounds");
    const float* roi = films ? kFilmsFallbackRoi : kOtherFallbackRoi;
    if (b.size() >= 4 && b[1] > b[0] && b[3] > b[2]) roi = b.data();  // NaN fails the test
    sh->view.x0 = roi[0];
    sh->view.x1 = roi[1];
    sh->view.y0 = roi[2];
    sh->view.y1 = roi[3];
    push_view_to_py(kind);
    // The editors of the document are recomputed here once editor
    // recomputation exists.
  });
}

// ---------------------------------------------------------------- $ref picker openers

void App::open_material_ref_picker(int target) {
  ref_picker.target = target;
  with_gate([this] { parse_ref_keys_array(py_call_s1(embed, "list_keys_json", "material"), ref_picker.keys); });
  ref_picker.open = true;
  ref_picker.open_request = true;
}

void App::open_geometry_ref_picker(int target) {
  ref_picker.target = target;
  with_gate([this] { parse_ref_keys_array(py_call_s1(embed, "list_keys_json", "geometry"), ref_picker.keys); });
  ref_picker.open = true;
  ref_picker.open_request = true;
}

}  // namespace lumra_gui
