// Kind shells and their view parameters mirrored from the session and sent
// back; the remotes, the per-kind trees and the session's defaults.
//
// Index:
//   view object: cut-out, reader, builder
//   shells: sync_shell_from_py, reload_payload_buf, push_shell_to_py, writeback
//   view sync: sync_view_from_py, push_view_to_py
//   remotes and default colormap
//   trees (their text is read in tree_flat.cpp)
//   default region of interest
//   $ref picker openers
//   value texts and angles
//   material form
//   geometry form: shape reader, extras, children, nested shapes, setters
//   films form
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "shape_rows.h"

namespace lumra_gui {

namespace {

// Region used when the session gives no usable bounds.
constexpr float kFilmsFallbackRoi[4] = {-0.5f, 0.5f, -0.5f, 0.5f};
// Both fallback regions are in the order x0, x1, y0, y1, the order in which load_default_roi reads
// them.
constexpr float kOtherFallbackRoi[4] = {0, 1, 0, 1};

// Text that does not start with a number gives 0, and so does the empty text. Callers whose field
// must survive a missing member therefore test for the empty text before they convert.
float to_float(const std::string& t) { return std::strtof(t.c_str(), nullptr); }
// Reads up to the first character that is no digit: "80.7" gives 80, the empty text 0.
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
  // The colon has to follow the key directly, while blanks before the brace do no harm, as the
  // brace is searched for separately.
  const size_t key = reply.find("\"view\":");
  if (key == std::string::npos) return reply;
  const size_t open = reply.find('{', key);
  if (open == std::string::npos) return reply;
  int depth = 0;
  bool in_str = false;
  for (size_t i = open; i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_str) {
      // Steps over the escaped character, so that \" inside a text does not end it and a brace
      // later in the same text is not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      // For {"view":{"a":{"b":1}},"ok":true} the depth runs 1, 2, 1, 0, and the cut is
      // {"a":{"b":1}}. The depth only falls on a closing brace, because the test before && fails
      // for other characters.
      return reply.substr(open, i - open + 1);
    }
  }
  return reply.substr(open);
}

}  // namespace

// ---------------------------------------------------------------- view object

bool read_view_reply(const std::string& reply, ViewParams& v) {
  // "ok" is read from the whole reply, before the cut. A refused reply returns here with v
  // untouched, so the caller decides what becomes of the old values.
  if (!json_get_bool(reply, "ok", false)) return false;
  const std::string o = cut_view_object(reply);
  std::string t;

  v.wavelength_um = to_float(json_get_string(o, "wavelength_um"));
  // From here on a member that the reply lacks keeps the value v already had, which is why the
  // text is tested before it is converted.
  if (!(t = json_get_string(o, "nx")).empty()) v.nx = to_int(t);
  if (!(t = json_get_string(o, "ny")).empty()) v.ny = to_int(t);
  if (!(t = json_get_string(o, "x0")).empty()) v.x0 = to_float(t);
  if (!(t = json_get_string(o, "x1")).empty()) v.x1 = to_float(t);
  if (!(t = json_get_string(o, "y0")).empty()) v.y0 = to_float(t);
  if (!(t = json_get_string(o, "y1")).empty()) v.y1 = to_float(t);
  // Copied even when the text is empty: a reply without a method does not keep the old one, and
  // sync_view_from_py tests for an empty method to decide whether the view is valid.
  copy_utf8_cut(v.raster_method, sizeof v.raster_method, json_get_string(o, "raster_method"));

  t = json_get_string(o, "plot_T_override");  // null reads as the empty text
  if (t.empty() || t == "null") {
    // plot_T itself is left alone, so the last temperature is still there when the reference
    // temperature is switched off again.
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

// The counterpart of read_view_reply, with the same member names; a member added to one has to be
// added to the other. All members are sent whatever the kind is. Floats go through num: 0.1f is
// written as 0.100000001, which reads back as the same float.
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
  // The parentheses are needed because + binds tighter than ?:. null is what read_view_reply takes
  // for "use the reference temperature".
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

// ---------------------------------------------------------------- shells

void App::sync_shell_from_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  // The position in the shells array serves as the kind's number and is compared with the Kind
  // constants below, so the array has to stay in their order.
  const int k = static_cast<int>(sh - shells);
  const std::string r = py_call_s1(embed, "shell_json", kind);

  // connected is shared by the kinds. When all shells are synced after a loss, just the first one
  // sees the change from true to false; the later ones find it false already and do not overwrite
  // what was saved below with the state after clearing.
  const bool was_connected = connected;
  connected = json_get_bool(r, "connected", false);
  if (was_connected && !connected) {
    // The focus and the tab order have to be saved before the editors are cleared, as they
    // describe the editors that are about to go.
    focus_before_loss = focused_editor_id;
    editors_before_loss = editor_tab_order();
    clear_all_editors();
  }
  writable = json_get_bool(r, "writable", false);
  note_py_status(json_get_string(r, "status"));

  sh->has_object = json_get_bool(r, "editor_open", false) || json_get_bool(r, "has_object", false);
  sh->opened_key = json_get_string(r, "opened_key");
  sh->doc_id = json_get_string(r, "doc_id");
  sh->dirty = json_get_bool(r, "dirty", false);
  // A reply without the member counts as untouched, whereas the other flags read here default to
  // false.
  sh->zero_touch = json_get_bool(r, "zero_touch", true);
  copy_utf8_cut(sh->name, sizeof sh->name, json_get_string(r, "name"));
  copy_utf8_cut(sh->comment, sizeof sh->comment, json_get_string(r, "comment"));
  copy_utf8_cut(sh->tags, sizeof sh->tags, json_tags_csv(r, "tags"));

  if (k == KindMaterial) material_form.type_idx = index_of(json_get_string(r, "material_type"), kMatTypes, 0);

  // The save-as fields are refilled only while a save is pending; otherwise they keep their texts.
  // With several kinds pending, save_as_kind ends up as the one synced last.
  sh->save_as_pending = json_get_bool(r, "save_as_pending", false);
  if (sh->save_as_pending) {
    copy_utf8_cut(sh->save_as_key, sizeof sh->save_as_key, json_get_string(r, "save_as_key"));
    copy_utf8_cut(sh->save_as_tags, sizeof sh->save_as_tags, json_tags_csv(r, "save_as_tags"));
    save_as_kind = k;
  }

  // The payload comes first, then the lists, then the fields, since each fields call asks for the
  // item that the list call before it has selected.
  if (sh->has_object) {
    reload_payload_buf(kind);
    // The selections start over so that the first child or layer is taken.
    if (k == KindMaterial) {
      reload_material_fields();
    } else if (k == KindGeometry) {
      geometry_form.child_sel = -1;
      // Unlike the child selection, this one is not moved to the first entry by the reload, so the
      // nested form stays blank until a nested shape is picked.
      geometry_form.nest_sel = -1;
      reload_geometry_shapes();
      reload_geometry_child_fields();
      reload_geometry_nest();
      reload_geometry_nest_fields();
    } else {
      films_form.layer_sel = -1;
      // If the first layer is a coating group, reload_films_layer_fields turns this into its first
      // coating.
      films_form.coat_sel = -1;
      reload_films_layers();
      reload_films_layer_fields();
    }
    sync_view_from_py(kind);
  } else {
    // Without an object the view must not be used, and the id just read from the reply is dropped,
    // so that load_default_roi asks without a document.
    sh->view.valid = false;
    sh->doc_id.clear();
  }
  // Runs with or without an object. Its reply carries "writable" too, and that value replaces the
  // one taken from the shell reply above.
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

// Sends the shell's texts as they stand in the edit buffers, the tags as one comma-separated text.
// Without an object nothing is sent.
void App::push_shell_to_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh || !sh->has_object) return;
  py_call_v4(embed, "set_shell", kind, sh->name, sh->tags, sh->comment);
}

// The name, tags, comment and view have to reach the session before the write-back call, or it
// would work on the values from before the latest typing. The call itself is made even when the
// shell has no object.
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
    // Only the flag changes; the numbers of the last good reply stay in the view.
    v.valid = false;
    return;
  }
  // The cases are positions in kKinds: 0 is the material, 2 the films, and the geometry takes the
  // default. Reordering kKinds would give a kind the wrong check.
  switch (index_of(kind, kKinds, -1)) {
    case 0:
      // The material's plot settings are edited in its form, not in the view, so they are copied
      // over here and copied back by push_view_to_py.
      material_form.plot_T_use_ref = v.plot_T_use_ref;
      material_form.plot_T = v.plot_T;
      material_form.plot_P_atm = v.plot_P_atm;
      material_form.plot_n = v.plot_n;
      v.valid = true;
      break;
    case 2:
      // The films need a mode and at least three mesh points in each direction: 3 by 3 is valid, 2
      // by 50 is not.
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
  // The text is built from the view, so the form's plot settings must be in it first; without this
  // step the session would get the values of the last sync.
  if (index_of(kind, kKinds, -1) == 0) {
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
  // The second member is only asked when the first one is empty.
  if (current_remote.empty()) current_remote = json_get_string(r, "remote");
  writable = json_get_bool(r, "writable", false);
  std::vector<std::string> items;
  json_get_object_array(r, "remotes", items);
  // The list is built anew on each call, so a reply without remotes leaves it empty. Positions in
  // the old list mean nothing afterwards.
  remotes.clear();
  for (const std::string& it : items) {
    Remote rm;
    rm.name = json_get_string(it, "name");
    // An entry without a name is dropped, so the list can be shorter than the reply's array.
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
  // The capture copies the kind, so the body does not depend on the caller's string.
  with_gate([this, sh, kind] {
    // An empty id means there is no document: the session is asked for its general default and no
    // shell is pushed. Otherwise the shell's texts are pushed first and the region is asked for by
    // id.
    const std::string doc = sh->doc_id;
    if (!doc.empty()) push_shell_to_py(kind);
    const bool films = kind == "films";
    const char* method = films ? "films_default_roi_json" : "geometry_default_roi_json";
    const std::string r = doc.empty() ? py_call_s(embed, method) : py_call_s1(embed, method, doc);
    const std::vector<float> b = json_get_float_array(r, "bounds");
    const float* roi = films ? kFilmsFallbackRoi : kOtherFallbackRoi;
    // The four bounds are taken together or not at all. [0, 2, -1, 1] gives x from 0 to 2 and y
    // from -1 to 1; [1, 1, 0, 1] has no width, so the whole fallback is used. roi may point into
    // b, which therefore has to live until the values are copied.
    if (b.size() >= 4 && b[1] > b[0] && b[3] > b[2]) roi = b.data();  // NaN fails the test
    sh->view.x0 = roi[0];
    sh->view.x1 = roi[1];
    sh->view.y0 = roi[2];
    sh->view.y1 = roi[3];
    // The new region has to be in the session before the editors are recomputed.
    push_view_to_py(kind);
    recompute_doc_editors(doc);
  });
}

// ---------------------------------------------------------------- $ref picker openers

namespace {

// The kind of the open document whose field a picker target fills; null for
// the import rows.
const char* ref_target_doc_kind(int target) {
  // For example, target 5 belongs to the material, 14 to the geometry and 12 to the films, while 8
  // answers null. A new picker target needs its number here, or the document's own key stays in
  // the list.
  if (target >= 3 && target <= 7) return "material";
  if (target == 0 || target == 10 || target == 14 || target == 15) return "geometry";
  if (target == 1 || target == 2 || (target >= 11 && target <= 13)) return "films";
  return nullptr;
}

// target says which field the choice fills, kind which documents are offered. The two are
// independent: a films field can ask for material keys.
void open_ref_picker(App& app, int target, const char* kind) {
  RefPickerState& p = app.ref_picker;
  p.target = target;
  // Set only at the end of the lambda, so it stays false when the gate does not run it or the
  // query does not get that far.
  bool read = false;
  app.with_gate([&] {
    parse_ref_keys_array(py_call_s1(app.embed, "list_keys_json", kind), p.keys);
    read = true;
  });
  if (read) {
    p.keys_kind = kind;
  } else if (p.keys_kind != kind) {
    // After a failed query the previous list is offered only for its own kind.
    p.keys.clear();
    // Cleared with the list, so the empty list is not taken for one that was read for the old
    // kind.
    p.keys_kind.clear();
  }
  // A document referring to itself would nest without end.
  const char* doc_kind = ref_target_doc_kind(target);
  // This runs after a failed query as well, on the list kept from before. A document that has no
  // key yet has nothing to remove.
  if (const KindShell* sh = doc_kind ? app.shell_of(doc_kind) : nullptr)
    if (!sh->opened_key.empty())
      p.keys.erase(std::remove(p.keys.begin(), p.keys.end(), sh->opened_key), p.keys.end());
  p.open = true;
  p.open_request = true;
}

}  // namespace

void App::open_material_ref_picker(int target) { open_ref_picker(*this, target, "material"); }

void App::open_geometry_ref_picker(int target) { open_ref_picker(*this, target, "geometry"); }


// ---------------------------------------------------------------- value texts and angles

std::string field_value(float v) { return json_num_or_nan(v); }
std::string field_value(int v) { return std::to_string(v); }
// The lower-case words are the JSON ones.
std::string field_value(bool v) { return v ? "true" : "false"; }
// Without this overload a char pointer would convert to bool and each text would be sent as true.
std::string field_value(const char* text) { return json_escape_str(text); }

// Numbers through json_num_or_nan: a stored infinite or NaN bound (also of an
// open side) or a typed 1e39 stays valid JSON; finite values keep "%.9g".
std::string wl_window_value(bool min_unbounded, bool max_unbounded, float wl_min, float wl_max) {
  // Flags and bounds travel as one value, so a single set call changes the window as a whole. An
  // open side still sends its number, and only the flag says that it does not count.
  return std::string("{\"wl_min_unbounded\":") + (min_unbounded ? "true" : "false") +
         ",\"wl_max_unbounded\":" + (max_unbounded ? "true" : "false") + ",\"wl_min\":" + json_num_or_nan(wl_min) +
         ",\"wl_max\":" + json_num_or_nan(wl_max) + "}";
}

// A two-element array, real part first: 1.5 and 0 give [1.5,0].
std::string complex_value(float re, float im) { return "[" + json_num_or_nan(re) + "," + json_num_or_nan(im) + "]"; }

// The factors are 180/pi and pi/180. The forms filled below keep angles as the replies give them,
// so converting is up to whoever shows or sends one: 90 degrees is sent as about 1.5707963.
float angle_shown(float rad) { return rad * 57.295776f; }
float angle_sent(float deg) { return deg * 0.017453292f; }
std::string angle_value(float deg) { return json_num_or_nan(angle_sent(deg)); }

// ---------------------------------------------------------------- scanning helpers

namespace {

void skip_blanks_commas(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
}

// On success i moves just past the number; on failure both i and out stay as they were. strtof
// moves end only when it has read something, which tells a real 0 from no number.
bool read_float_at(const std::string& s, size_t& i, float& out) {
  if (i >= s.size()) return false;
  const char* start = s.c_str() + i;
  char* end = nullptr;
  const float v = std::strtof(start, &end);
  if (end == start) return false;
  out = v;
  i += static_cast<size_t>(end - start);
  return true;
}

// Calls pair(x, y) for each two-number element of the array after "key":,
// in one pass; stops at the array's end, at an element whose numbers do not
// parse, or when pair answers false.
template <typename Pair>
void scan_number_pairs(const std::string& s, const char* key, Pair pair) {
  // The opening quote is part of the search text, so a longer key that merely ends in this name
  // does not match.
  const std::string needle = std::string("\"") + key + "\":";
  size_t i = s.find(needle);
  if (i == std::string::npos) return;
  i = s.find('[', i + needle.size());
  if (i == std::string::npos) return;
  ++i;
  while (true) {
    skip_blanks_commas(s, i);
    // The array's own closing bracket is no '[', so this is also the normal end. For [[0,0],[1,0]]
    // the callback gets (0, 0) and (1, 0), then the loop returns here.
    if (i >= s.size() || s[i] != '[') return;
    ++i;
    float x = 0, y = 0;
    if (!read_float_at(s, i, x)) return;
    skip_blanks_commas(s, i);
    if (!read_float_at(s, i, y)) return;
    if (!pair(x, y)) return;
    // Goes on behind the element's bracket, so further numbers in it are skipped: [1,2,3] is
    // passed on as (1, 2).
    const size_t close = s.find(']', i);
    if (close == std::string::npos) return;
    i = close + 1;
  }
}

// A number member, only when present: true and out set.
bool number_of(const std::string& r, const char* key, float& out) {
  const std::string t = json_get_string(r, key);
  if (t.empty()) return false;
  out = to_float(t);
  return true;
}

// def is the function's own copy: number_of overwrites it when the member is there, and otherwise
// it is returned unchanged.
float number_or(const std::string& r, const char* key, float def) {
  number_of(r, key, def);
  return def;
}

// The size rows of `type`, each only when present.
template <class Form, size_t N>
void read_size_rows(const std::string& r, const SizeRow<Form> (&rows)[N], const std::string& type, Form& form) {
  // A row holds the shape type, the reply's member name and a pointer to the form's member, so
  // reading one more size takes a new row in the table and no code here.
  for (const SizeRow<Form>& row : rows)
    if (type == row.type) number_of(r, row.reply, form.*row.member);
}

int int_or(const std::string& r, const char* key, int def) {
  const std::string t = json_get_string(r, key);
  return t.empty() ? def : to_int(t);
}

// The size is deduced from the array, so the copy is bounded by the real buffer, and passing a
// plain pointer does not compile.
template <size_t N>
void text_into(char (&dst)[N], const std::string& r, const char* key) {
  copy_utf8_cut(dst, N, json_get_string(r, key));
}

// A type that is not listed is read as two-dimensional, with a two-number centre and a single
// angle, so a new 3D type has to be added here.
bool is_3d_type(const char* type) {
  for (const char* t : {"sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid", "revolution",
                        "axial_truncated", "layered_spheroid", "fem"})
    if (std::strcmp(type, t) == 0) return true;
  return false;
}

// The first n numbers of a float array into out, when it has at least n.
void first_numbers(const std::string& r, const char* key, float* out, size_t n) {
  // All or nothing: an array that is too short leaves out as it was instead of filling it in part,
  // and numbers past the n-th are ignored.
  const std::vector<float> a = json_get_float_array(r, key);
  if (a.size() < n) return;
  for (size_t i = 0; i < n; ++i) out[i] = a[i];
}

// Resets the shape fields of f and fills them from one shape reply; `path`
// and `ext` are left alone. The child form also takes name and n_shapes.
void fill_geo_leaf_from_json(const std::string& r, GeoShapeForm& f, bool child) {
  // The path and the extras are taken out before the reset below, which would wipe them. The
  // extras are moved, not copied, as they hold lists and texts.
  char path[sizeof f.path];
  std::memcpy(path, f.path, sizeof path);
  GeoExtendedFormState ext = std::move(f.ext);
  f = GeoShapeForm{};
  std::memcpy(f.path, path, sizeof path);
  f.ext = std::move(ext);

  text_into(f.type, r, "type");
  f.editable = json_get_bool(r, "editable", false);
  // For a shape that cannot be edited the form ends up with its type and message only, the rest
  // being defaults.
  if (!f.editable) {
    text_into(f.message, r, "message");
    return;
  }
  // A collection has no material or sizes read here; its members come through the nested list.
  if (std::strcmp(f.type, "geometry_collection") == 0) {
    if (child) {
      text_into(f.name, r, "name");
      f.n_shapes = int_or(r, "n_shapes", f.n_shapes);
    }
    return;
  }
  text_into(f.material, r, "material");
  const std::string type = f.type;
  if (is_3d_type(f.type)) {
    f.is3d = true;
    first_numbers(r, "center", f.center, 3);
    first_numbers(r, "euler_angles", f.euler, 3);
    read_size_rows(r, kShapeSizeRows, type, f);
    return;
  }
  f.is3d = false;
  first_numbers(r, "center", f.center, 2);
  number_of(r, "angle", f.angle);
  read_size_rows(r, kShapeSizeRows, type, f);
  if (type == "rect" || type == "ellipse") {
    first_numbers(r, "halfwidth", f.halfwidth, 2);
  } else if (type == "poly") {
    // The reset above has emptied the list, so appending cannot pile up vertices from an earlier
    // read.
    scan_number_pairs(r, "vertices", [&f](float x, float y) {
      f.vertices.push_back({x, y});
      return true;
    });
  }
}

// The generatrix members of the reply named with `prefix`, each only when
// present: what is missing keeps the form's defaults.
void read_generatrix(const std::string& r, const std::string& prefix, const GeneratrixRefs& g) {
  // Each key is a temporary string, and its c_str() stays valid until the call it is passed to has
  // returned. With the prefix "source_generatrix_", "z_lo" becomes "source_generatrix_z_lo".
  const auto key = [&prefix](const char* name) { return prefix + name; };
  text_into(g.type, r, key("type").c_str());
  text_into(g.kind, r, key("kind").c_str());
  // g is const, yet its members are references, so these writes land in the form state that
  // own_generatrix or source_generatrix was given.
  number_of(r, key("R").c_str(), g.R);
  number_of(r, key("a").c_str(), g.a);
  number_of(r, key("b").c_str(), g.b);
  number_of(r, key("z_lo").c_str(), g.z_lo);
  number_of(r, key("z_hi").c_str(), g.z_hi);
  g.top_flat = json_get_bool(r, key("top_flat").c_str(), g.top_flat);
  g.bot_flat = json_get_bool(r, key("bot_flat").c_str(), g.bot_flat);
  text_into(g.callback_entry, r, key("callback_entry").c_str());
  g.callback_source = json_get_string(r, key("callback_source").c_str());
}

// Resets e and fills the extras of the given shape type.
void fill_geo_extended_from_json(const std::string& r, const std::string& type, GeoExtendedFormState& e) {
  // Starting from defaults keeps the extras of a previous shape type from lingering. A type
  // without a branch below ends up with the defaults alone.
  e = GeoExtendedFormState{};
  if (type == "bezier_poly_2") {
    json_get_bezier_control_points(r, "control_points", e.control_points);
  } else if (type == "revolution") {
    e.nparam = int_or(r, "nparam", 1);
    e.nint = int_or(r, "nint", 80);
    e.r_circ = number_or(r, "r_circ", 0.2f);
    e.theta_breaks = json_get_float_array(r, "theta_breaks");
    read_generatrix(r, "generatrix_", own_generatrix(e));
  } else if (type == "axial_truncated") {
    e.z_clip_min = number_or(r, "z_clip_min", 0);
    e.z_clip_max = number_or(r, "z_clip_max", 0);
    text_into(e.source_type, r, "source_type");
    // The rows are read without a look at source_type, unlike read_size_rows, which filters by
    // type; a size the reply does not name keeps its default.
    for (const SizeRow<GeoExtendedFormState>& row : kSourceSizeRows) number_of(r, row.reply, e.*row.member);
    e.source_nparam = int_or(r, "source_nparam", 1);
    e.source_nint = int_or(r, "source_nint", 80);
    e.source_r_circ = number_or(r, "source_r_circ", 0.2f);
    e.source_theta_breaks = json_get_float_array(r, "source_theta_breaks");
    read_generatrix(r, "source_generatrix_", source_generatrix(e));
    text_into(e.source_mesh_stl_summary, r, "source_mesh_stl_summary");
    text_into(e.source_import_stl_path, r, "source_import_stl_path");
    e.source_scale = number_or(r, "source_scale", 1);
  } else if (type == "layered_spheroid") {
    // These are parallel lists with one entry per layer. fill_shape_extras counts the layers by
    // the first of them.
    e.layer_semi_axes_c = json_get_float_array(r, "layer_semi_axes_c");
    e.layer_semi_axes_a = json_get_float_array(r, "layer_semi_axes_a");
    e.layer_n = json_get_float_array(r, "layer_n");
    e.layer_k = json_get_float_array(r, "layer_k");
  } else if (type == "fem") {
    text_into(e.mesh_stl_summary, r, "mesh_stl_summary");
    text_into(e.import_stl_path, r, "import_stl_path");
    e.scale = number_or(r, "scale", 1);
  }
}

// Fills the extras of an editable shape read for `shape`. A re-read of the
// same shape keeps its layer selection, clamped to the layers it now has:
// every keystroke in a layer row refills the form while the row stays
// active, so going back to 0 would send the rest of the number to layer 0.
void fill_shape_extras(const std::string& r, GeoShapeForm& f, const std::string& shape, int kept_layer) {
  if (!f.editable) return;
  fill_geo_extended_from_json(r, f.type, f.ext);
  const int n = static_cast<int>(f.ext.layer_semi_axes_c.size());
  // With 3 layers a kept selection of 4 becomes 2, and one of 1 stays 1. Without layers the
  // selection is 0.
  f.ext.layer_sel = n == 0 ? 0 : std::max(0, std::min(kept_layer, n - 1));
  // Records which shape the selection belongs to; kept_layer_of compares it at the next read.
  f.ext.layer_sel_shape = shape;
}

// Has to be asked before the form is reset, as the reset wipes both the selection and the shape it
// belongs to. Another shape starts at layer 0.
int kept_layer_of(const GeoShapeForm& f, const std::string& shape) {
  return f.ext.layer_sel_shape == shape ? f.ext.layer_sel : 0;
}

// The number in the text has to agree with the size of GeoShapeForm's path buffer less its closing
// zero, which is the limit reload_geometry_nest_fields tests.
constexpr const char* kNestPathTooLong = "嵌套路径超过 127 字节，不能在此编辑";

}  // namespace

// ---------------------------------------------------------------- material form

void App::reload_material_fields() {
  // Without an object the form keeps its old contents, whereas the geometry and films reloads
  // blank theirs.
  if (!shells[KindMaterial].has_object) return;
  const std::string r = py_call_s(embed, "material_fields_json");
  MaterialForm& f = material_form;
  std::string t;

  const std::string type = json_get_string(r, "type");
  f.n_mode = index_of(json_get_string(r, "n_mode"), kNkModeIdsN, 0);
  f.k_mode = index_of(json_get_string(r, "k_mode"), kNkModeIdsK, 0);
  // A null is left out as well as a missing value, since converting it would put 0 over the number
  // in the form.
  if (!(t = json_get_string(r, "n_value")).empty() && t != "null") f.n_value = to_float(t);
  if (!(t = json_get_string(r, "k_value")).empty() && t != "null") f.k_value = to_float(t);
  text_into(f.n_formula, r, "n_formula");
  text_into(f.k_formula, r, "k_formula");

  std::vector<std::string> items;
  f.formula_names.clear();
  f.gas_formula_names.clear();
  json_get_object_array(r, "formulas", items);
  for (const std::string& it : items)
    if (!(t = json_get_string(it, "name")).empty()) f.formula_names.push_back(t);
  json_get_object_array(r, "formulas_gas", items);
  for (const std::string& it : items)
    if (!(t = json_get_string(it, "name")).empty()) f.gas_formula_names.push_back(t);
  // A formula that is not in the list leaves its index at 0, the first entry. With the names a, b,
  // c and the formula c the index becomes 2; for a repeated name the last one wins, as the loops
  // do not stop at a match.
  f.n_formula_idx = f.k_formula_idx = f.n_gas_formula_idx = 0;
  for (size_t i = 0; i < f.formula_names.size(); ++i) {
    if (f.formula_names[i] == f.n_formula) f.n_formula_idx = static_cast<int>(i);
    if (f.formula_names[i] == f.k_formula) f.k_formula_idx = static_cast<int>(i);
  }
  // The n formula is looked up in both lists, the k formula only in the general one.
  for (size_t i = 0; i < f.gas_formula_names.size(); ++i)
    if (f.gas_formula_names[i] == f.n_formula) f.n_gas_formula_idx = static_cast<int>(i);

  f.n_coefficients = json_get_float_array(r, "n_coefficients");
  f.k_coefficients = json_get_float_array(r, "k_coefficients");
  json_get_string_array(r, "n_coeff_names", f.n_coeff_names);
  json_get_string_array(r, "k_coeff_names", f.k_coeff_names);
  f.n_formula_expr = json_get_string(r, "n_formula_expr");
  f.k_formula_expr = json_get_string(r, "k_formula_expr");

  // A side whose flag is missing counts as open. The bounds below are taken only when present, so
  // an open side can keep the number it had.
  f.n_wl_min_unbounded = json_get_bool(r, "n_wl_min_unbounded", true);
  f.n_wl_max_unbounded = json_get_bool(r, "n_wl_max_unbounded", true);
  f.k_wl_min_unbounded = json_get_bool(r, "k_wl_min_unbounded", true);
  f.k_wl_max_unbounded = json_get_bool(r, "k_wl_max_unbounded", true);
  number_of(r, "n_wl_min", f.n_wl_min);
  number_of(r, "n_wl_max", f.n_wl_max);
  number_of(r, "k_wl_min", f.k_wl_min);
  number_of(r, "k_wl_max", f.k_wl_max);

  f.n_curve_x = json_get_float_array(r, "n_curve_x");
  f.n_curve_y = json_get_float_array(r, "n_curve_y");
  f.k_curve_x = json_get_float_array(r, "k_curve_x");
  f.k_curve_y = json_get_float_array(r, "k_curve_y");
  f.n_interpolator = index_of(json_get_string(r, "n_interpolator"), kInterpolatorIds, 1);
  f.k_interpolator = index_of(json_get_string(r, "k_interpolator"), kInterpolatorIds, 1);
  f.n_endpoint_low = index_of(json_get_string(r, "n_endpoint_low"), kEndpointIds, 0);
  f.n_endpoint_high = index_of(json_get_string(r, "n_endpoint_high"), kEndpointIds, 0);
  f.k_endpoint_low = index_of(json_get_string(r, "k_endpoint_low"), kEndpointIds, 0);
  f.k_endpoint_high = index_of(json_get_string(r, "k_endpoint_high"), kEndpointIds, 0);

  f.t_ref_specified = json_get_bool(r, "t_ref_specified", false);
  number_of(r, "T_ref_C", f.T_ref_C);
  f.ria = index_of(json_get_string(r, "ria"), kAirReferenceIds, AirUnspecified);
  text_into(f.relative_air, r, "relative_air");

  f.thermal_enabled = json_get_bool(r, "thermal_enabled", false);
  f.thermal_incomplete = json_get_bool(r, "thermal_incomplete", false);
  const std::vector<float> tc = json_get_float_array(r, "thermal_coeffs");
  // Exactly six values are set: 2, NaN gives 2, 0, 0, 0, 0, 0. The index is tested before isnan,
  // so a short array is not read past its end.
  for (size_t i = 0; i < 6; ++i) f.thermal_coeffs[i] = i < tc.size() && !std::isnan(tc[i]) ? tc[i] : 0;
  // One member carries both mode and pressure: "dry" or nothing means dry air with pressure 0, and
  // any other text is read as the pressure, so "1300" gives the vapour mode with 1300.
  t = json_get_string(r, "water_vapor");
  if (t.empty() || t == "dry") {
    f.water_vapor_mode = WaterVaporDry;
    f.water_vapor_pa = 0;
  } else {
    f.water_vapor_mode = WaterVaporWith;
    f.water_vapor_pa = to_float(t);
  }

  // Only the members of the material's own type are read; the fields of the other types keep what
  // they held.
  if (type == "user_defined") {
    f.callback_source = json_get_string(r, "callback_source");
    text_into(f.callback_entry, r, "callback_entry");
    text_into(f.callback_language, r, "callback_language");
  } else if (type == "anisotropic_nk") {
    size_t k = 0;
    scan_number_pairs(r, "abcde", [&f, &k](float re, float im) {
      // The callback answers false once the last slot is filled, which ends the scan before k
      // could run past the array. With fewer pairs the remaining slots keep their values.
      f.abcde[k++] = {re, im};
      return k < f.abcde.size();
    });
  } else if (type == "maxwell_garnett") {
    number_of(r, "volume_fraction", f.volume_fraction);
    text_into(f.host, r, "host");
    text_into(f.inclusion, r, "inclusion");
  } else if (type == "packing_density") {
    number_of(r, "packing_density", f.packing_density);
    text_into(f.base, r, "base");
    text_into(f.void_material, r, "void_material");
  }
}

// The value is JSON text, as field_value and its relatives build it. The form is not changed
// directly: it is read back afterwards, so it shows what the session now holds, even if the
// session did not take the value.
void App::set_mat_field(const std::string& path, const std::string& value) {
  py_call_v2(embed, "set_material_field", path, value);
  reload_payload_buf("material");
  reload_material_fields();
  mark_editor_dirty("material");
}

// ---------------------------------------------------------------- geometry form

namespace {

// The order matters: the shape list puts the child selection in range before the child's fields
// are asked for, and the nested list does the same for the nested fields. Unlike
// sync_shell_from_py, this keeps valid selections, so an edit does not jump to another shape.
void refresh_geometry_after_edit(App& app) {
  app.reload_payload_buf("geometry");
  app.reload_geometry_shapes();
  app.reload_geometry_child_fields();
  app.reload_geometry_nest();
  app.reload_geometry_nest_fields();
  app.mark_editor_dirty("geometry");
}

}  // namespace

void App::reload_geometry_shapes() {
  GeometryForm& g = geometry_form;
  // Cleared before the test for an object, so a closed geometry leaves no old shapes in the form.
  g.child_labels.clear();
  g.child_types.clear();
  g.is_collection = false;
  g.root_type.clear();
  g.dim = "empty";
  g.dim_locked = false;
  g.error.clear();
  if (!shells[KindGeometry].has_object) return;

  const std::string r = py_call_s(embed, "geometry_shapes_list_json");
  g.is_collection = json_get_bool(r, "is_collection", false);
  g.root_type = json_get_string(r, "root_type");
  g.dim = json_get_string(r, "dim");
  if (g.dim.empty()) g.dim = "empty";
  g.dim_locked = json_get_bool(r, "dim_locked", false);
  g.error = json_get_string(r, "error");
  json_get_string_array(r, "labels", g.child_labels);
  json_get_string_array(r, "types", g.child_types);
  const int n = static_cast<int>(g.child_labels.size());
  // A selection in range survives the reload; otherwise the first child is taken. A selection of 4
  // with 3 children becomes 0, and with no children it becomes -1.
  if (g.child_sel < 0 || g.child_sel >= n) g.child_sel = n > 0 ? 0 : -1;
}

void App::reload_geometry_child_fields() {
  GeometryForm& g = geometry_form;
  // The name identifies the shape for the layer selection. It has to be used on the old form,
  // before the reset two lines down.
  const std::string shape = "child " + std::to_string(g.child_sel);
  const int kept = kept_layer_of(g.child, shape);
  g.child = GeoShapeForm{};
  if (!shells[KindGeometry].has_object || g.child_sel < 0) return;
  const std::string r = py_call_s1(embed, "geometry_child_fields_json", std::to_string(g.child_sel));
  fill_geo_leaf_from_json(r, g.child, true);
  fill_shape_extras(r, g.child, shape, kept);
}

void App::reload_geometry_nest() {
  GeometryForm& g = geometry_form;
  g.nest_labels.clear();
  g.nest_paths.clear();
  g.nest_types.clear();
  g.nest_ok = false;
  if (!shells[KindGeometry].has_object || g.child_sel < 0) {
    g.nest_sel = -1;
    return;
  }
  const std::string r = py_call_s1(embed, "geometry_nest_list_json", std::to_string(g.child_sel));
  g.nest_ok = json_get_bool(r, "ok", false);
  json_get_string_array(r, "labels", g.nest_labels);
  json_get_string_array(r, "paths", g.nest_paths);
  json_get_string_array(r, "types", g.nest_types);
  // A selection past the end is dropped, not moved to the first entry, so that no nested shape is
  // opened unasked.
  if (g.nest_sel >= static_cast<int>(g.nest_labels.size())) g.nest_sel = -1;
}

void App::reload_geometry_nest_fields() {
  GeometryForm& g = geometry_form;
  // The index is tested against the paths, because the selection was clamped by the labels and the
  // reply gives the two as separate lists.
  const bool selected = shells[KindGeometry].has_object && g.child_sel >= 0 && g.nest_sel >= 0 &&
                        g.nest_sel < static_cast<int>(g.nest_paths.size());
  const std::string path = selected ? g.nest_paths[static_cast<size_t>(g.nest_sel)] : std::string();
  // Holds the child's number and the path, as the same path under another child is another shape.
  const std::string shape = "nest " + std::to_string(g.child_sel) + " " + path;
  const int kept = kept_layer_of(g.nest, shape);
  g.nest = GeoShapeForm{};
  if (!selected) return;
  // A cut path would name an ancestor shape and edits would land there:
  // such a shape is shown, not edited, and the empty path sends nothing.
  if (path.size() >= sizeof g.nest.path) {
    // The session is not asked for the fields of such a shape, so its type is taken from the list,
    // if that reaches so far.
    if (static_cast<size_t>(g.nest_sel) < g.nest_types.size())
      copy_utf8_cut(g.nest.type, sizeof g.nest.type, g.nest_types[static_cast<size_t>(g.nest_sel)]);
    copy_utf8_cut(g.nest.message, sizeof g.nest.message, kNestPathTooLong);
    return;
  }
  // The copy includes the closing zero and fits because of the test above. It comes before the
  // fill, which keeps the path through its own reset, and set_geo_nest_field sends edits to this
  // path.
  std::memcpy(g.nest.path, path.c_str(), path.size() + 1);
  const std::string r = py_call_s2(embed, "geometry_nest_fields_json", std::to_string(g.child_sel), path);
  fill_geo_leaf_from_json(r, g.nest, false);
  fill_shape_extras(r, g.nest, shape, kept);
}

void App::set_geo_field(const std::string& path, const std::string& value) {
  if (geometry_form.child_sel < 0) return;
  py_call_v3(embed, "set_geometry_child_field", std::to_string(geometry_form.child_sel), path, value);
  refresh_geometry_after_edit(*this);
}

void App::set_geo_nest_field(const std::string& path, const std::string& value) {
  // The path is empty when no nested shape is selected or when its path was too long for the
  // buffer; in both cases there is nothing to address.
  if (geometry_form.child_sel < 0 || geometry_form.nest.path[0] == '\0') return;
  py_call_v4(embed, "set_geometry_nest_field", std::to_string(geometry_form.child_sel), geometry_form.nest.path,
             path, value);
  refresh_geometry_after_edit(*this);
}

// ---------------------------------------------------------------- films form

void App::reload_films_layers() {
  FilmsForm& f = films_form;
  f.layer_labels.clear();
  f.layer_types.clear();
  if (!shells[KindFilms].has_object) return;
  const std::string r = py_call_s(embed, "films_layers_list_json");
  json_get_string_array(r, "labels", f.layer_labels);
  json_get_string_array(r, "types", f.layer_types);
  const int n = static_cast<int>(f.layer_labels.size());
  // As with the geometry's children, a valid selection stays and a lost one falls back to the
  // first layer, or to -1 when there is none.
  if (f.layer_sel < 0 || f.layer_sel >= n) f.layer_sel = n > 0 ? 0 : -1;
}

void App::reload_films_layer_fields() {
  FilmsForm& f = films_form;
  // The fields are reset one by one instead of assigning a fresh form, because the layer lists and
  // the layer and coating selections live in the same struct and have to survive a re-read.
  f.editable = false;
  f.type[0] = f.message[0] = f.background_material[0] = f.geometry[0] = f.coat_material[0] = '\0';
  f.depth = 0.1f;
  f.is_incoherent = false;
  f.repeat = 1;
  f.coat_labels.clear();
  f.coat_depth = 0.1f;
  f.coat_incoherent = false;
  if (!shells[KindFilms].has_object || f.layer_sel < 0) return;

  const std::string r = py_call_s1(embed, "films_layer_fields_json", std::to_string(f.layer_sel));
  text_into(f.type, r, "type");
  f.editable = json_get_bool(r, "editable", false);
  if (!f.editable) {
    text_into(f.message, r, "message");
    return;
  }
  const std::string type = f.type;
  if (type == "coating_group") {
    f.repeat = int_or(r, "repeat", f.repeat);
    std::vector<std::string> coatings;
    json_get_object_array(r, "coatings", coatings);
    for (const std::string& c : coatings) {
      std::string label = json_get_string(c, "label");
      // A coating without a label still gets an entry, so that coat_sel stays a valid index into
      // both the labels and the coatings.
      f.coat_labels.push_back(label.empty() ? "?" : std::move(label));
    }
    const int n = static_cast<int>(f.coat_labels.size());
    // With 2 coatings a selection of 3 or of -1 becomes 0; with none a selection of 0 becomes -1,
    // and the block below is skipped.
    if (f.coat_sel >= n || (f.coat_sel < 0 && n > 0)) f.coat_sel = n > 0 ? 0 : -1;
    if (f.coat_sel >= 0) {
      const std::string& c = coatings[static_cast<size_t>(f.coat_sel)];
      number_of(c, "depth", f.coat_depth);
      f.coat_incoherent = json_get_bool(c, "is_incoherent", false);
      text_into(f.coat_material, c, "background_material");
    }
    // A group has no depth or material of its own read here, so the single-layer fields keep the
    // defaults set above.
    return;
  }
  number_of(r, "depth", f.depth);
  f.is_incoherent = json_get_bool(r, "is_incoherent", false);
  text_into(f.background_material, r, "background_material");
  // For the other layer types the geometry stays empty from the reset.
  if (type == "media" || type == "scatterer") text_into(f.geometry, r, "geometry");
}

// Coatings are edited through here too, addressed by the path within the selected layer. The list
// is read again before the fields, since an edit can change the labels and the fields call relies
// on a selection that is in range.
void App::set_films_field(const std::string& path, const std::string& value) {
  if (films_form.layer_sel < 0) return;
  py_call_v3(embed, "set_films_layer_field", std::to_string(films_form.layer_sel), path, value);
  reload_payload_buf("films");
  reload_films_layers();
  reload_films_layer_fields();
  mark_editor_dirty("films");
}

}  // namespace lumra_gui
