// Import drafts, the import dialog and wizards, and the sample-table import
// into a material.
//
// Index:
//   states of matter and small helpers
//   draft reader
//   draft senders
//   probe, apply and discard
//   import dialog, wizard frames and footer
//   wizard contents: row tables, glass block, film preview, status line
//   sample-table side fields, preview and dialog
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app.h"
#include "file_picker.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "modal_util.h"
#include "ui_widgets.h"

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- states of matter and small helpers

const ImVec4 kNameErrColour(1.0f, 0.25f, 0.2f, 1.0f);
const ImVec4 kGreenColour(0.45f, 0.85f, 0.5f, 1.0f);
const char* const kSep = "  ·  ";


// These numbers arrive in the reply as text. strtof gives 0 when the text holds no number, and it
// also reads "nan" and "inf".
float float_of(const std::string& reply, const char* key) {
  return std::strtof(json_get_string(reply, key).c_str(), nullptr);
}

// An index past the end reads as empty text, so the arrays of a reply may be shorter than the row
// count.
std::string entry(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

// A per-row flag: the text "true"; true when the list is shorter.
bool flag_entry(const std::vector<std::string>& v, size_t i) { return i >= v.size() || v[i] == "true"; }

// Makes exactly n fixed-size name buffers. assign clears the old ones first, missing entries
// become empty names, and text longer than a buffer is cut by copy_utf8_cut.
void fill_names(std::vector<ImportName>& out, const std::vector<std::string>& in, size_t n) {
  out.assign(n, ImportName{});
  for (size_t i = 0; i < n; ++i) copy_utf8_cut(out[i].data(), out[i].size(), entry(in, i));
}

// Selected and status flags of n rows; a row that is not OK is unselected.
void fill_flags(std::vector<bool>& selected, std::vector<bool>& status, const std::vector<std::string>& sel_in,
                const std::vector<std::string>& ok_in, size_t n) {
  selected.assign(n, true);
  status.assign(n, true);
  // With n = 3, sel_in {"true", "true"} and ok_in {"true", "false"}, status becomes true, false,
  // true and selected becomes true, false, true: row 1 loses its selection to its status, and row
  // 2 lies past both lists and so counts as true.
  for (size_t i = 0; i < n; ++i) {
    status[i] = flag_entry(ok_in, i);
    selected[i] = status[i] && flag_entry(sel_in, i);
  }
}

// Brings a text list to exactly n entries, padding with empty text or dropping the surplus, so
// that rows can index it directly.
void fill_texts(std::vector<std::string>& out, const std::vector<std::string>& in, size_t n) {
  out.assign(n, std::string());
  for (size_t i = 0; i < n; ++i) out[i] = entry(in, i);
}

const char* tf(bool b) { return b ? "true" : "false"; }

// Builds the object that describes one sample table. No quotes are added around the path and the
// kind here, so json_escape_str has to supply them. The factors go through json_num_or_nan because
// JSON has no bare nan or inf.
std::string side_json(const char* path, float s_lam, float s_y, const char* y_kind) {
  return std::string("{\"path\":") + json_escape_str(path) + ",\"s_lam\":" + json_num_or_nan(s_lam) +
         ",\"s_y\":" + json_num_or_nan(s_y) + ",\"y_kind\":" + json_escape_str(y_kind) + "}";
}

// The reverse of the k_y_kind test in load_import_draft_from_json: 1 is "alpha_per_um", and
// another value is sent as "k".
const char* k_kind_text(int y_kind) { return y_kind == 1 ? "alpha_per_um" : "k"; }

// The sample-table parameter object.
std::string curve_import_params_json(const std::string& path, float s_lam, float s_y, const std::string& kind) {
  return side_json(path.c_str(), s_lam, s_y, kind.c_str());
}

// Wizard title into 256 bytes: a long catalog name is cut, never the "###" identity.
std::string wizard_title(const char* lead, const std::string& name, const char* fallback, const char* id) {
  const std::string shown = name.empty() ? fallback : name;
  const std::string tail = std::string("'") + id;
  // 255 leaves one byte for the terminator. For the GDS wizard the lead takes 22 bytes and the
  // tail 14 (the closing quote and "###gds_import"), so 219 bytes remain for the name. ImGui takes
  // the window identity from "###" onwards, so the title may change with the catalog name while
  // the popup stays the same.
  const size_t room = 255 - std::strlen(lead) - tail.size();
  return lead + shown.substr(0, utf8_prefix_len(shown.data(), shown.size(), room)) + tail;
}

// The fixed part of a wizard window. lead ends in an opening quote that wizard_title closes after
// the name, and id holds the "###" part. size applies when the window appears, min limits resizing
// for as long as it is shown.
struct WizardFrame {
  const char* lead;
  const char* fallback;
  const char* id;
  ImVec2 size;
  ImVec2 min;
};

// By dispatcher row 6 to 10.
const WizardFrame kWizards[5] = {
    {"Import Geometry from '", "GDS/OAS", "###gds_import", {1200, 560}, {900, 480}},
    {"Import Films from '", "vlct", "###vlct_import", {1100, 640}, {820, 560}},
    {"Import Materials from '", "AGF", "###agf_import", {1000, 520}, {800, 480}},
    {"Import Geometry from '", "STL", "###stl_import", {1200, 560}, {900, 480}},
    {"Import Material from '", "curve", "###curve_import_cat", {720, 520}, {560, 480}},
};

// Called on every frame the dialog should be visible, it opens the popup if it is not open yet.
// Closing therefore takes two steps: CloseCurrentPopup, and clearing the state that leads to this
// call, or the popup would open again on the next frame. ImGui::EndPopup belongs to a true result
// alone.
bool begin_sized_modal(const std::string& id, ImVec2 size, ImVec2 min) {
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(min, ImVec2(FLT_MAX, FLT_MAX));
  return ImGui::BeginPopupModal(id.c_str(), nullptr, 0);
}

// The button rows with a disabled first button taking no activation at all.
int confirm_result(const ConfirmOkOpts& o) {
  const int r = draw_confirm_ok_cancel(o);
  return r == 1 && !o.ok_enabled ? 0 : r;
}

// Results are 1 for yes, 2 for no, 3 for cancel and 0 for nothing. A yes from a disabled button
// turns into 0, while no and cancel pass through unchanged.
int ync_result(const ConfirmYncOpts& y) {
  const int r = draw_confirm_ync(y);
  return r == 1 && !y.yes_enabled ? 0 : r;
}

// o keeps a bare pointer into tip, so the caller owns the string and must keep it alive and
// unchanged until the button row is drawn. With a writable app both arguments are left as they
// were.
void readonly_tooltip(const App& app, ConfirmOkOpts& o, std::string& tip) {
  if (app.writable) return;
  tip = app.write_refusal("action.import");
  o.disabled_tooltip = tip.c_str();
}

}  // namespace

// The index is the position in the three-entry state combo. Two tags share index 2, so "state:Gas"
// comes back from state_idx_to_tag as "state:GasOrVacuum". An empty or unknown tag falls to 0,
// solid.
int App::state_tag_to_idx(const std::string& tag) {
  if (tag == "state:Liquid") return 1;
  if (tag == "state:GasOrVacuum" || tag == "state:Gas") return 2;
  return 0;
}

// An index other than 1 or 2 gives the solid tag, which matches the fallback of state_tag_to_idx.
std::string App::state_idx_to_tag(int idx) {
  if (idx == 1) return "state:Liquid";
  if (idx == 2) return "state:GasOrVacuum";
  return "state:Solid";
}

// ---------------------------------------------------------------- draft reader

void App::load_import_draft_from_json(const std::string& r) {
  // Takes over a probe or update reply as the new draft. The five open flags all derive from the
  // one format text, so at most one is true, and an unknown format closes every wizard. The branch
  // of that format then refills its rows. Text typed into those fields but not yet sent is
  // overwritten, which is why push_import_draft sends its rows without reloading.
  ImportDraft& d = import_draft;
  d.format = json_get_string(r, "format");
  d.gds_open = d.format == "gds";
  d.vlct_open = d.format == "vlct";
  d.agf_open = d.format == "agf";
  d.stl_open = d.format == "stl";
  d.curve_open = d.format == "curve";
  copy_utf8_cut(d.error, sizeof d.error, json_get_string(r, "error"));
  // A missing flag reads as false, which keeps the wizard's OK button disabled.
  d.can_apply = json_get_bool(r, "can_apply", false);
  copy_utf8_cut(d.categories, sizeof d.categories, json_get_string(r, "categories_csv"));
  d.count_ok = reply_int(r, "status_summary_ok");
  d.count_dup_list = reply_int(r, "status_summary_dup_list");
  d.count_dup_catalog = reply_int(r, "status_summary_dup_catalog");
  d.count_other = reply_int(r, "status_summary_other");

  std::vector<std::string> names, states, errors, selected, status, materials, mesh_ok;
  if (d.agf_open || d.vlct_open) {
    json_get_string_array(r, "glasses_file_names", d.glass_file_names);
    // The file names set the row count of the glass table. The other glass lists are brought to
    // this length, because the table code indexes them directly.
    const size_t n = d.glass_file_names.size();
    json_get_string_array(r, "glasses_names", names);
    json_get_string_array(r, "glasses_states", states);
    json_get_string_array(r, "glasses_errors", errors);
    json_get_string_array(r, "glasses_selected", selected);
    json_get_string_array(r, "glasses_status_ok", status);
    fill_names(d.glass_names, names, n);
    d.glass_states.assign(n, 0);
    for (size_t i = 0; i < n; ++i) d.glass_states[i] = state_tag_to_idx(entry(states, i));
    fill_texts(d.glass_errors, errors, n);
    fill_flags(d.glass_selected, d.glass_status_ok, selected, status, n);
    if (d.agf_open) {
      d.catalog_name = json_get_string(r, "catalog_name");
      if (d.catalog_name.empty()) d.catalog_name = "AGF";
    } else {
      // For vlct files the coating name goes into catalog_name, which is what the wizard title
      // shows; "vlct" stands in when it is empty.
      d.catalog_name = json_get_string(r, "coating_name");
      if (d.catalog_name.empty()) d.catalog_name = "vlct";
      copy_utf8_cut(d.films_name, sizeof d.films_name, json_get_string(r, "films_name"));
      copy_utf8_cut(d.films_categories, sizeof d.films_categories, json_get_string(r, "films_categories_csv"));
      d.films_name_ok = json_get_bool(r, "films_name_ok", false);
      d.films_name_error = json_get_string(r, "films_name_error");
      json_get_string_array(r, "layers_summary", d.layer_summaries);
      json_get_string_array(r, "layers_materials", d.layer_materials);
      d.layer_depths = json_get_float_array(r, "layers_depths");
      // The selected layer survives a reload unless the list has become too short: index 3 with
      // three layers left becomes -1, no selection.
      if (d.selected_layer >= static_cast<int>(d.layer_summaries.size())) d.selected_layer = -1;
    }
  } else if (d.gds_open) {
    json_get_string_array(r, "gds_names", names);
    // Here the names set the row count. Cells and layer labels keep the length they arrive with,
    // since the table reads them through entry().
    const size_t n = names.size();
    json_get_string_array(r, "gds_cells", d.gds_cells);
    json_get_string_array(r, "gds_layer_labels", d.gds_layer_labels);
    json_get_string_array(r, "gds_materials", materials);
    json_get_string_array(r, "gds_selected", selected);
    json_get_string_array(r, "gds_status_ok", status);
    json_get_string_array(r, "gds_errors", errors);
    fill_names(d.gds_names, names, n);
    fill_names(d.gds_materials, materials, n);
    fill_flags(d.gds_selected, d.gds_status_ok, selected, status, n);
    fill_texts(d.gds_errors, errors, n);
    json_get_rgba_array(r, "gds_roi", d.gds_roi);
    // The region field edits gds_roi[i] in place and push_gds_row reads it without a check, so
    // there must be an entry for every row. Missing ones become four zeros.
    if (d.gds_roi.size() < n) d.gds_roi.resize(n, std::array<float, 4>{0, 0, 0, 0});
    d.catalog_name = "GDS/OAS";
  } else if (d.stl_open) {
    d.catalog_name = json_get_string(r, "catalog_name");
    if (d.catalog_name.empty()) d.catalog_name = "STL";
    json_get_string_array(r, "stl_names", names);
    const size_t n = names.size();
    json_get_string_array(r, "stl_materials", materials);
    json_get_string_array(r, "stl_file_names", d.stl_file_names);
    json_get_string_array(r, "stl_mesh_summaries", d.stl_mesh_summaries);
    json_get_string_array(r, "stl_selected", selected);
    json_get_string_array(r, "stl_status_ok", status);
    json_get_string_array(r, "stl_mesh_ok", mesh_ok);
    json_get_string_array(r, "stl_errors", errors);
    if (d.stl_file_names.size() < n) d.stl_file_names.resize(n);
    if (d.stl_mesh_summaries.size() < n) d.stl_mesh_summaries.resize(n);
    fill_names(d.stl_names, names, n);
    fill_names(d.stl_materials, materials, n);
    fill_flags(d.stl_selected, d.stl_status_ok, selected, status, n);
    d.stl_mesh_ok.assign(n, true);
    // Kept apart from the row status: this flag colours the mesh column, while stl_status_ok
    // decides whether the row can be selected.
    for (size_t i = 0; i < n; ++i) d.stl_mesh_ok[i] = flag_entry(mesh_ok, i);
    fill_texts(d.stl_errors, errors, n);
  } else if (d.curve_open) {
    d.catalog_name = json_get_string(r, "catalog_name");
    if (d.catalog_name.empty()) d.catalog_name = "curve";
    copy_utf8_cut(d.curve_name, sizeof d.curve_name, json_get_string(r, "name"));
    d.curve_state = state_tag_to_idx(json_get_string(r, "state"));
    copy_utf8_cut(d.n_path, sizeof d.n_path, json_get_string(r, "n_path"));
    copy_utf8_cut(d.k_path, sizeof d.k_path, json_get_string(r, "k_path"));
    d.n_s_lam = float_of(r, "n_s_lam");
    d.n_s_y = float_of(r, "n_s_y");
    d.k_s_lam = float_of(r, "k_s_lam");
    d.k_s_y = float_of(r, "k_s_y");
    // Text other than "alpha_per_um", including empty text, selects k.
    d.k_y_kind = json_get_string(r, "k_y_kind") == "alpha_per_um" ? 1 : 0;
    d.n_ok = json_get_bool(r, "n_ok", false);
    d.k_ok = json_get_bool(r, "k_ok", false);
    d.n_error = json_get_string(r, "n_error");
    d.k_error = json_get_string(r, "k_error");
    d.n_preview_x = json_get_float_array(r, "n_preview_x");
    d.n_preview_y = json_get_float_array(r, "n_preview_y");
    d.k_preview_x = json_get_float_array(r, "k_preview_x");
    d.k_preview_y = json_get_float_array(r, "k_preview_y");
  }
  // The lines of the wizard this reply opens.
  note_shown_text(d.error);
  // A curve draft has no row list, so the pointer stays null for it and its two side errors are
  // passed on separately below.
  const std::vector<std::string>* rows = d.gds_open ? &d.gds_errors : d.stl_open ? &d.stl_errors
                                         : d.agf_open || d.vlct_open ? &d.glass_errors
                                                                     : nullptr;
  if (rows)
    for (const std::string& e : *rows) note_shown_text(e);
  if (d.vlct_open) note_shown_text(d.films_name_error);
  if (d.curve_open)
    for (const std::string* side : {&d.n_error, &d.k_error}) note_shown_text(*side);
}

// ---------------------------------------------------------------- draft senders

namespace {

// The common path of the draft senders. On success with reload set, the reply replaces the local
// draft; without reload the local buffers stay as typed, so further rows can still be sent from
// them. On failure the draft is left alone, the error is shown and false is returned, so callers
// need not report it again.
bool send_update(App& app, const std::string& body, bool reload) {
  const std::string r = py_call_s1(app.embed, "import_update", body);
  const bool ok = json_get_bool(r, "ok", false);
  if (ok && reload) app.load_import_draft_from_json(r);
  if (!ok) app.show_error(reply_error(r));
  return ok;
}

bool in_range(int row, size_t n) { return row >= 0 && static_cast<size_t>(row) < n; }

// Returns an object that is still open, such as {"index":2,"selected":true,"name":"a" for row 2.
// The caller appends its own fields and then "}}", which closes the row and the message around it.
std::string row_head(int row, bool selected, const ImportName& name) {
  return "{\"index\":" + std::to_string(row) + ",\"selected\":" + tf(selected) +
         ",\"name\":" + json_escape_str(name.data());
}

}  // namespace

bool App::push_import_categories(bool reload) {
  return send_update(*this, std::string("{\"categories\":") + json_escape_str(import_draft.categories) + "}", reload);
}

// Reloads because the row flags change on the other side of the call. The result can be ignored
// here: send_update has already shown an error.
void App::push_import_select_all(bool select) {
  send_update(*this, std::string("{\"select_all\":") + tf(select) + "}", true);
}

// Sends two separate category lists: films_categories for the film and categories for the
// materials that come with it.
bool App::push_vlct_draft(bool reload) {
  const ImportDraft& d = import_draft;
  return send_update(*this,
                     std::string("{\"films_name\":") + json_escape_str(d.films_name) +
                         ",\"films_categories\":" + json_escape_str(d.films_categories) +
                         ",\"categories\":" + json_escape_str(d.categories) + "}",
                     reload);
}

// Serves the glass rows of both the AGF and the vlct wizard. Both lengths are checked because the
// names are indexed as well as the file names. The combo index travels as its state tag.
bool App::push_agf_row(int row, bool reload) {
  const ImportDraft& d = import_draft;
  if (!in_range(row, d.glass_file_names.size()) || !in_range(row, d.glass_names.size())) return false;
  return send_update(*this,
                     "{\"glass_row\":" + row_head(row, d.glass_selected[row], d.glass_names[row]) +
                         ",\"state\":" + json_escape_str(state_idx_to_tag(d.glass_states[row]).c_str()) + "}}",
                     reload);
}

// Sends the complete row, so a change in one cell also carries the other cells of that row as they
// stand. An index outside the list returns false without a message.
bool App::push_gds_row(int row, bool reload) {
  const ImportDraft& d = import_draft;
  if (!in_range(row, d.gds_names.size())) return false;
  // Becomes the four region values joined by commas; the comma is left out while the text is still
  // empty, before the first value.
  std::string roi;
  // A typed 1e39 is inf as a float: sent quoted, never as a bare inf.
  for (float v : d.gds_roi[row]) roi += (roi.empty() ? "" : ",") + json_num_or_nan(v);
  return send_update(*this,
                     "{\"gds_row\":" + row_head(row, d.gds_selected[row], d.gds_names[row]) +
                         ",\"material\":" + json_escape_str(d.gds_materials[row].data()) + ",\"roi_um\":[" + roi +
                         "]}}",
                     reload);
}

bool App::push_stl_row(int row, bool reload) {
  const ImportDraft& d = import_draft;
  if (!in_range(row, d.stl_names.size())) return false;
  return send_update(*this,
                     "{\"stl_row\":" + row_head(row, d.stl_selected[row], d.stl_names[row]) +
                         ",\"material\":" + json_escape_str(d.stl_materials[row].data()) + "}}",
                     reload);
}

// A side other than "k" is treated as n. The value kind is a choice on the k side; the n side
// sends the fixed kind "n".
bool App::push_curve_catalog_side(const std::string& side, bool reload) {
  const ImportDraft& d = import_draft;
  const std::string body = side == "k" ? "{\"k_side\":" + side_json(d.k_path, d.k_s_lam, d.k_s_y, k_kind_text(d.k_y_kind)) + "}"
                                       : "{\"n_side\":" + side_json(d.n_path, d.n_s_lam, d.n_s_y, "n") + "}";
  return send_update(*this, body, reload);
}

// Name, state, categories and both sides go in one message, so a reload after it does not bring
// back older values of the fields it carried.
bool App::push_curve_catalog_draft(bool reload) {
  const ImportDraft& d = import_draft;
  return send_update(*this,
                     std::string("{\"name\":") + json_escape_str(d.curve_name) +
                         ",\"state\":" + json_escape_str(state_idx_to_tag(d.curve_state).c_str()) +
                         ",\"categories\":" + json_escape_str(d.categories) +
                         ",\"n_side\":" + side_json(d.n_path, d.n_s_lam, d.n_s_y, "n") +
                         ",\"k_side\":" + side_json(d.k_path, d.k_s_lam, d.k_s_y, k_kind_text(d.k_y_kind)) + "}",
                     reload);
}

// ---------------------------------------------------------------- probe, apply and discard

void App::do_import_path(const std::string& path) {
  // The right to write is checked before anything is read, so a refused import leaves the current
  // draft untouched.
  if (!write_ops_allowed()) {
    show_error(write_refusal("action.import"));
    return;
  }
  // The lambda refers to path by reference, so it has to run before with_gate returns.
  with_gate([&] {
    const std::string r = py_call_s1(embed, "import_probe", path);
    if (json_get_bool(r, "ok", false)) {
      // The probe reply has the same form as an update reply. Loading it sets the open flag of the
      // detected format, and that is how one path field leads to five different wizards.
      load_import_draft_from_json(r);
      push_status(MsgInfo, tr("status.import_dialog", "format", import_draft.format));
    } else {
      show_error(reply_error(r));
    }
  });
}

// Sends everything held locally, including text typed without Enter. With three GDS rows, rows 0,
// 1 and 2 go out without a reload and the categories follow with one. A reload after row 0 would
// replace the unsent edits of rows 1 and 2. The first failure ends the sequence and returns false.
bool App::push_import_draft() {
  const ImportDraft& d = import_draft;
  auto rows = [&](size_t n, bool (App::*push)(int, bool)) {
    for (size_t i = 0; i < n; ++i)
      if (!(this->*push)(static_cast<int>(i), false)) return false;
    return true;
  };
  if (d.agf_open) return rows(d.glass_file_names.size(), &App::push_agf_row) && push_import_categories(true);
  // vlct materials use the same rows as AGF, but the closing message also carries the film's name
  // and categories.
  if (d.vlct_open) return rows(d.glass_file_names.size(), &App::push_agf_row) && push_vlct_draft(true);
  if (d.gds_open) return rows(d.gds_names.size(), &App::push_gds_row) && push_import_categories(true);
  if (d.stl_open) return rows(d.stl_names.size(), &App::push_stl_row) && push_import_categories(true);
  if (d.curve_open) return push_curve_catalog_draft(true);
  // With no wizard open there is nothing to send, which counts as success.
  return true;
}

void App::do_import_apply() {
  if (!write_ops_allowed()) {
    show_error(write_refusal("action.import"));
    return;
  }
  with_gate([&] {
    ImportDraft& d = import_draft;
    // If a pending edit is rejected, nothing is applied: the error has been shown by then and the
    // wizard keeps its rows.
    if (!push_import_draft()) return;

    const std::string r = py_call_s(embed, "import_apply");
    // Filters are read back before the trees are reloaded, and both happen before the result is
    // checked, so the panels are refreshed after a failed apply too.
    for (const char* kind : kKinds)
      if (KindShell* sh = shell_of(kind))
        copy_utf8_cut(sh->filter, sizeof sh->filter, py_call_s1(embed, "get_filter", kind));
    reload_all_trees();
    if (!json_get_bool(r, "ok", false)) {
      show_error(reply_error(r));
      return;
    }
    show_left_panel = true;
    const std::string focus = json_get_string(r, "focus_kind");
    // An empty or unknown focus_kind matches none of the three kinds and leaves the focused tree
    // as it was.
    for (int k = 0; k < 3; ++k)
      if (focus == kKinds[k]) focused_tree_kind = tree_focus_request = k;
    push_status(MsgInfo, tr("status.imported"));
    // The flags are cleared on success alone. draw_import_wizard_footer reads its flag after this
    // call to decide whether to close the window, so a failure keeps the wizard and its draft on
    // screen.
    d.gds_open = d.vlct_open = d.agf_open = d.stl_open = d.curve_open = false;
    d.cancel_confirm = false;
  });
}

// Drops the draft on the other side and clears the confirmation and, if given, the wizard's open
// flag. The local rows stay in memory until the next reply of that format refills them. Closing
// the popup itself is left to the caller.
void App::discard_import_wizard(bool* flag) {
  with_gate([&] { py_call_v(embed, "import_cancel"); });
  import_draft.cancel_confirm = false;
  if (flag) *flag = false;
}

// ---------------------------------------------------------------- import dialog, wizard frames and footer

void App::draw_import_dialog() {
  if (!begin_sized_modal("导入文件", ImVec2(720, 160), ImVec2(520, 120))) return;
  // The file picker opened from the field answers its own keys.
  const bool above_before = popup_open_above();
  path_field("import_path", "路径 (.agf/.vlct/.gds/.oas/.stl/.csv/.txt；多 STL 用 ;)", import_path,
             sizeof import_path, ".agf,.vlct,.gds,.oas,.stl,.csv,.txt", true);
  ConfirmOkOpts o;
  o.ok_label = "确定";
  o.cancel_label = "取消";
  o.ok_enabled = write_ops_allowed();
  o.enter_confirms = true;
  // Both tests are needed: the first catches a picker that was open when the frame began and
  // closed during it, the second one that the path field has just opened. Otherwise one Enter or
  // Escape could act on the picker and on this dialog.
  o.keyboard = !above_before && !popup_open_above();
  switch (confirm_result(o)) {
    case 1: {
      // The dialog closes before the file is probed. A successful probe then opens a wizard, and a
      // failed one shows its error without this dialog coming back.
      import_dialog_open = false;
      ImGui::CloseCurrentPopup();
      const std::string path = import_path;
      do_import_path(path);
      break;
    }
    case 2:
      import_dialog_open = false;
      ImGui::CloseCurrentPopup();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

namespace {

void draw_curve_catalog_block(App& app);
void draw_row_block(App& app, bool gds);

}  // namespace

void App::draw_import_wizard(int which) {
  // Keeps the subtraction below inside kWizards: 6 gives entry 0 and 10 gives entry 4. The case
  // numbers further down are the same dispatcher rows, with 10 as the default.
  if (which < ModalWizardGds || which > ModalWizardCurve) return;
  const WizardFrame& w = kWizards[which - ModalWizardGds];
  ImportDraft& d = import_draft;
  if (!begin_sized_modal(wizard_title(w.lead, d.catalog_name, w.fallback, w.id), w.size, w.min)) return;
  switch (which) {
    case 6:
      draw_row_block(*this, true);
      draw_import_wizard_footer(&d.gds_open);
      // Drawn before EndPopup so that the picker stacks on top of the wizard as a nested popup.
      // The GDS and STL wizards have it because their rows carry a material reference.
      draw_ref_picker_popup();
      break;
    case 7:
      draw_import_films_preview();
      ImGui::Separator();
      separator_text("Materials");
      draw_import_material_table();
      draw_import_wizard_footer(&d.vlct_open);
      break;
    case 8:
      draw_import_material_table();
      draw_import_wizard_footer(&d.agf_open);
      break;
    case 9:
      draw_row_block(*this, false);
      draw_import_wizard_footer(&d.stl_open);
      draw_ref_picker_popup();
      break;
    default:
      draw_curve_catalog_block(*this);
      draw_import_wizard_footer(&d.curve_open);
      break;
  }
  ImGui::EndPopup();
}

// OK applies at once, while Cancel merely raises a question with save, discard and stay. Closing
// the wizard is recorded in close_wizard and done at the very end, because CloseCurrentPopup
// inside the question would close the question instead.
void App::draw_import_wizard_footer(bool* flag) {
  ImportDraft& d = import_draft;
  // Keys go to the topmost popup only: the confirmation, a picker, or this row.
  const bool confirm_before = d.cancel_confirm;
  // Taken before the question is drawn, together with confirm_before, so that a key which closes
  // the question in this frame does not also reach the button row below.
  const bool above_before = popup_open_above();
  bool close_wizard = false;
  if (d.cancel_confirm) {
    if (begin_modal("未保存导入###import_apply_confirm")) {
      ImGui::TextUnformatted("有未保存的导入内容，是否保存？");
      std::string tip;
      if (!writable) tip = write_refusal("action.import");
      ConfirmYncOpts y;
      y.yes_label = "保存";
      y.no_label = "不保存";
      y.cancel_label = "取消";
      // Saving from the question has the same conditions as the OK button, so a draft that cannot
      // be applied can be discarded or kept open, but not saved.
      y.yes_enabled = write_ops_allowed() && d.can_apply;
      y.keyboard = true;
      if (!writable) y.disabled_tooltip = tip.c_str();
      switch (ync_result(y)) {
        case 1:
          d.cancel_confirm = false;
          ImGui::CloseCurrentPopup();
          do_import_apply();
          // The flag is still set when the apply failed. The question is gone by then, but the
          // wizard stays open so that the rows can be corrected.
          close_wizard = !*flag;
          break;
        case 2:
          ImGui::CloseCurrentPopup();
          discard_import_wizard(flag);
          close_wizard = true;
          break;
        case 3:
          d.cancel_confirm = false;
          ImGui::CloseCurrentPopup();
          break;
        default:
          break;
      }
      ImGui::EndPopup();
    }
  }
  ConfirmOkOpts o;
  o.ok_label = "确定";
  o.cancel_label = "取消";
  o.ok_enabled = write_ops_allowed() && d.can_apply;
  // Enter already commits the text fields of the wizard, so it does not press OK as well.
  o.enter_confirms = false;
  o.keyboard = !confirm_before && !above_before && !popup_open_above() && !ref_picker.open;
  std::string tip;
  readonly_tooltip(*this, o, tip);
  switch (confirm_result(o)) {
    case 1:
      do_import_apply();
      if (!*flag) close_wizard = true;
      break;
    case 2:
      // Nothing is discarded yet; the question appears on the next frame.
      d.cancel_confirm = true;
      break;
    default:
      break;
  }
  // At this point the wizard is the current popup again, so this closes the wizard itself.
  if (close_wizard) ImGui::CloseCurrentPopup();
}

// ---------------------------------------------------------------- wizard contents: row tables, glass block, film preview, status line

namespace {

using Action = std::function<void()>;

// Leaves room below a table for the given number of framed rows and two text lines. With a frame
// row of 23 px, a text line of 17 px and frames = 3, 103 px are reserved: 400 px available gives a
// table of 297 px, while 250 px would give 147 and is raised to a min of 200.
float table_height(float frames, float min) {
  const float reserved =
      frames * ImGui::GetFrameHeightWithSpacing() + 2.0f * ImGui::GetTextLineHeightWithSpacing();
  return ImMax(min, ImGui::GetContentRegionAvail().y - reserved);
}

const ImGuiTableFlags kTableFlags =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;

bool check_cell(std::vector<bool>& selected, size_t i, bool ok) {
  ImGui::BeginDisabled(!ok);
  // std::vector<bool> packs its flags and has no bool to point at, so the checkbox works on a copy
  // that is written back after a change.
  bool v = selected[i];
  const bool changed = ImGui::Checkbox("##sel", &v) && ok;
  ImGui::EndDisabled();
  if (changed) selected[i] = v;
  return changed;
}

// A text field that reports Enter, or losing the focus after an edit.
bool text_cell(const char* id, char* buf, size_t size, bool err, float width) {
  if (err) ImGui::PushStyleColor(ImGuiCol_Text, kNameErrColour);
  ImGui::SetNextItemWidth(width);
  // With EnterReturnsTrue, InputText reports Enter and not single keystrokes. Leaving the field by
  // mouse or Tab is caught by the next call, which refers to the last item and so has to follow
  // directly.
  const bool enter = ImGui::InputText(id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
  const bool left = ImGui::IsItemDeactivatedAfterEdit();
  if (err) ImGui::PopStyleColor();
  return enter || left;
}

void status_cell(bool ok, const std::string& err) {
  if (ok) {
    ImGui::TextUnformatted("OK");
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, kErrorText);
  // A failed row without a message still shows "Error", so its status cell is not blank.
  text_cut_tip(err.empty() ? "Error" : err.c_str());
  ImGui::PopStyleColor();
}

// The four numbers of a region field, whole in a tooltip when a part of it is cut.
void roi_tooltip(const std::array<float, 4>& roi) {
  const ImGuiStyle& st = ImGui::GetStyle();
  // Width left for text in one of the four inputs. For a 150 px field with inner spacing 4 and
  // padding 4 this is (150 - 12) / 4 - 8 = 26.5 px. It is read from the last item, so the call
  // must come after the field and before another widget.
  const float part = (ImGui::GetItemRectSize().x - 3 * st.ItemInnerSpacing.x) / 4 - 2 * st.FramePadding.x;
  char parts[4][32];
  float widest = 0;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(parts[i], sizeof parts[i], "%.3f", roi[i]);
    widest = ImMax(widest, ImGui::CalcTextSize(parts[i]).x);
  }
  if (widest <= part) return;
  // Four parts of at most 31 characters and three separators of two make 130 characters, which
  // fits.
  char whole[160];
  std::snprintf(whole, sizeof whole, "%s, %s, %s, %s", parts[0], parts[1], parts[2], parts[3]);
  cut_text_tooltip(ImGui::IsItemHovered(), whole, nullptr, 0.0f);
}

// A combo used as a menu: its preview text is fixed and a choice is not remembered. The choice is
// stored in *act and carried out after the table has been drawn.
void selection_tools(App& app, Action* act) {
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("Selection Tools").x + ImGui::GetFrameHeight() +
                          2.0f * ImGui::GetStyle().FramePadding.x);
  if (ImGui::BeginCombo("##Selection Tools", "Selection Tools")) {
    if (ImGui::Selectable("Select All")) *act = [&app] { app.push_import_select_all(true); };
    if (ImGui::Selectable("Unselect All")) *act = [&app] { app.push_import_select_all(false); };
    ImGui::EndCombo();
  }
}

void categories_field(App& app, const char* id, Action* act, bool curve = false) {
  ImGui::TextUnformatted("Categories");
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::InputText(id, app.import_draft.categories, sizeof app.import_draft.categories,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    *act = curve ? Action([&app] { app.push_curve_catalog_draft(true); })
                 : Action([&app] { app.push_import_categories(true); });
}

// Carries out the action collected while drawing. Widgets store an action instead of calling at
// once, because a reload replaces the vectors that the table loop is still indexing. There is one
// slot per block and frame, so a later widget overrides an earlier one; an empty slot does
// nothing.
void run(App& app, const Action& act) {
  if (act) app.with_gate(act);
}

void draw_row_block(App& app, bool gds) {
  ImportDraft& d = app.import_draft;
  Action act;
  ImGui::TextWrapped("%s", gds ? "Select cell/layer rows to import. Names must be unique in the list and geometry "
                                 "catalog (marked red if not). Each row has its own material and ROI."
                               : "Select STL rows to import. Names must be unique in the list and geometry catalog "
                                 "(marked red if not). Default material is pd/glass_n15; each row can change it.");
  selection_tools(app, &act);
  // GDS rows have the extra ROI column; the other six positions are shared, with cell and layer in
  // the places of file and mesh.
  const int cols = gds ? 7 : 6;
  if (ImGui::BeginTable(gds ? "##gds_tbl" : "##stl_tbl", cols, kTableFlags,
                        ImVec2(0, table_height(3, 200)))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Import", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    if (gds) {
      ImGui::TableSetupColumn("cell", ImGuiTableColumnFlags_WidthFixed, 80);
      ImGui::TableSetupColumn("layer", ImGuiTableColumnFlags_WidthFixed, 64);
    } else {
      ImGui::TableSetupColumn("file", ImGuiTableColumnFlags_WidthStretch, 1);
      ImGui::TableSetupColumn("mesh", ImGuiTableColumnFlags_WidthFixed, 120);
    }
    ImGui::TableSetupColumn("material", ImGuiTableColumnFlags_WidthStretch, 1);
    if (gds) ImGui::TableSetupColumn("ROI", ImGuiTableColumnFlags_WidthFixed, 220);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch, 1);
    ImGui::TableHeadersRow();

    // The references pick the GDS or STL lists once, so the row code below is the same for both.
    // The loader gives all five lists the same length, which is why they are indexed without
    // checks.
    std::vector<ImportName>& names = gds ? d.gds_names : d.stl_names;
    std::vector<ImportName>& mats = gds ? d.gds_materials : d.stl_materials;
    std::vector<bool>& sel = gds ? d.gds_selected : d.stl_selected;
    std::vector<bool>& status = gds ? d.gds_status_ok : d.stl_status_ok;
    std::vector<std::string>& errs = gds ? d.gds_errors : d.stl_errors;
    // Rows outside the visible part are skipped, so long lists stay cheap to draw.
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(names.size()));
    while (clip.Step()) {
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const bool ok = status[i];
        // i is captured by value, because the action runs after the loop has finished.
        Action push = gds ? Action([&app, i] { app.push_gds_row(i, true); })
                          : Action([&app, i] { app.push_stl_row(i, true); });
        ImGui::PushID(i);
        ImGui::TableNextRow();
        if (ok) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, IM_COL32(180, 220, 180, 80));
        ImGui::TableSetColumnIndex(0);
        if (check_cell(sel, i, ok)) act = push;
        ImGui::TableSetColumnIndex(1);
        if (text_cell("##name", names[i].data(), names[i].size(), !ok, -FLT_MIN)) act = push;
        ImGui::TableSetColumnIndex(2);
        const std::vector<std::string>& c2 = gds ? d.gds_cells : d.stl_file_names;
        text_cut_tip(entry(c2, i).c_str());
        ImGui::TableSetColumnIndex(3);
        if (gds) {
          text_cut_tip(entry(d.gds_layer_labels, i).c_str());
        } else {
          const bool mesh_ok = d.stl_mesh_ok[i];
          if (!mesh_ok) ImGui::PushStyleColor(ImGuiCol_Text, kErrorText);
          text_cut_tip(entry(d.stl_mesh_summaries, i).c_str());
          if (!mesh_ok) ImGui::PopStyleColor();
        }
        ImGui::TableSetColumnIndex(4);
        // The 52 px are kept free for the picker button on the same line.
        if (text_cell("##mat", mats[i].data(), mats[i].size(), false, ImGui::GetContentRegionAvail().x - 52))
          act = push;
        ImGui::SameLine();
        if (ImGui::SmallButton("选…")) {
          // The opener runs its own gate.
          app.ref_picker.target = gds ? RefPickGdsRowMaterial : RefPickStlRowMaterial;
          // The row is stored before the picker opens, since the choice comes in a later frame and
          // has to find its way back to this row.
          app.ref_picker.row = i;
          app.open_material_ref_picker(gds ? RefPickGdsRowMaterial : RefPickStlRowMaterial);
        }
        // Status is column 5 for STL. For GDS the ROI takes column 5 and moves it to 6.
        int col = 5;
        if (gds) {
          ImGui::TableSetColumnIndex(col++);
          ImGui::SetNextItemWidth(150);
          ImGui::InputFloat4("##roi", d.gds_roi[i].data(), "%.3f");
          // InputFloat4 reports each change while typing. Waiting until the field is left after an
          // edit sends the finished region once.
          if (ImGui::IsItemDeactivatedAfterEdit()) act = push;
          roi_tooltip(d.gds_roi[i]);
          ImGui::SameLine();
          if (ImGui::SmallButton("bbox")) {
            // Asks for the row's region to be reset. The typed region is not sent with it; the new
            // numbers come back through the reload.
            act = [&app, i] {
              const std::string r = py_call_s1(
                  app.embed, "import_update", "{\"gds_row\":{\"index\":" + std::to_string(i) + ",\"reset_bbox\":true}}");
              if (json_get_bool(r, "ok", false))
                app.load_import_draft_from_json(r);
              else
                app.show_error(json_get_string(r, "message"));
            };
          }
        }
        ImGui::TableSetColumnIndex(col);
        status_cell(ok, errs[i]);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  app.draw_import_status_summary();
  categories_field(app, gds ? "##gds_cats" : "##stl_cats", &act);
  // The draft-wide error (a database that cannot be read, for one) is said once, in both blocks.
  if (d.error[0] != '\0') ImGui::TextColored(kErrorText, "%s", d.error);
  run(app, act);
}

}  // namespace

// Shared by the AGF wizard and the lower half of the vlct wizard, which fill the same glass lists.
// Edits go through push_agf_row in both cases.
void App::draw_import_material_table() {
  ImportDraft& d = import_draft;
  Action act;
  ImGui::TextWrapped("Select the catalog entries you like to import.\nThe names need to be unique in the list and in "
                     "the User Defined Catalog (marked red if not). You can change them as needed.");
  selection_tools(*this, &act);
  if (ImGui::BeginTable("##import_mat_tbl", 4, kTableFlags, ImVec2(0, table_height(2, 180)))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Import", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 1);
    ImGui::TableSetupColumn("State of Matter", ImGuiTableColumnFlags_WidthFixed, 140);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 220);
    ImGui::TableHeadersRow();
    ImGuiListClipper clip;
    // The shorter of the two lists limits the rows, matching the two range checks in push_agf_row.
    clip.Begin(static_cast<int>(ImMin(d.glass_file_names.size(), d.glass_names.size())));
    while (clip.Step()) {
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const bool ok = d.glass_status_ok[i];
        const Action push = [this, i] { push_agf_row(i, true); };
        ImGui::PushID(i);
        ImGui::TableNextRow();
        if (ok) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, IM_COL32(180, 220, 180, 80));
        ImGui::TableSetColumnIndex(0);
        if (check_cell(d.glass_selected, i, ok)) act = push;
        ImGui::TableSetColumnIndex(1);
        if (text_cell("##name", d.glass_names[i].data(), d.glass_names[i].size(), !ok, -FLT_MIN)) act = push;
        ImGui::TableSetColumnIndex(2);
        ImGui::SetNextItemWidth(-FLT_MIN);
        // The combo writes the new index into the draft directly, and push_agf_row later reads it
        // from there.
        if (ImGui::Combo("##state", &d.glass_states[i], kStateLabels, 3)) act = push;
        ImGui::TableSetColumnIndex(3);
        status_cell(ok, d.glass_errors[i]);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  draw_import_status_summary();
  categories_field(*this, "##cats", &act);
  run(*this, act);
}

void App::draw_import_films_preview() {
  ImportDraft& d = import_draft;
  Action act;
  separator_text("Films");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(360);
  // The push here and the pop below test the same flag. It cannot change in between, because an
  // action that reloads the draft runs at the end of the method.
  if (!d.films_name_ok) ImGui::PushStyleColor(ImGuiCol_Text, kErrorText);
  if (ImGui::InputText("##films_name", d.films_name, sizeof d.films_name, ImGuiInputTextFlags_EnterReturnsTrue))
    act = [this] { push_vlct_draft(true); };
  if (!d.films_name_ok) ImGui::PopStyleColor();
  if (!d.films_name_ok && !d.films_name_error.empty())
    ImGui::TextColored(kErrorText, "%s", d.films_name_error.c_str());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Categories");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(360);
  if (ImGui::InputText("##films_categories", d.films_categories, sizeof d.films_categories,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    act = [this] { push_vlct_draft(true); };
  ImGui::TextUnformatted("层");
  ImGui::BeginChild("##import_films_layers", ImVec2(0, 120), true);
  for (int i = 0; i < static_cast<int>(d.layer_summaries.size()); ++i) {
    std::string line = "[" + std::to_string(i) + "] coating · " + d.layer_summaries[i];
    // Limits the label to 511 bytes without splitting a UTF-8 character.
    line.resize(utf8_prefix_len(line.data(), line.size(), 511));
    ImGui::PushID(i);
    if (ImGui::Selectable(line.c_str(), d.selected_layer == i)) d.selected_layer = i;
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::BeginDisabled(d.layer_summaries.size() < 2);
  // The count is tested again because a disabled button might still be reached by activation; see
  // the return of draw_curve_side_import_fields.
  if (ImGui::Button("整体逆序") && d.layer_summaries.size() >= 2) {
    act = [this] {
      ImportDraft& dr = import_draft;
      const int n = static_cast<int>(dr.layer_summaries.size());
      const std::string r = py_call_s1(embed, "import_update", "{\"reverse_layers\":true}");
      if (json_get_bool(r, "ok", false)) {
        // Keeps the same layer selected after the reversal: with 5 layers, index 1 becomes 5 - 1 -
        // 1 = 3. This is done before the reload, which then checks the new index against the new
        // list. An empty selection stays at -1.
        if (dr.selected_layer >= 0) dr.selected_layer = n - 1 - dr.selected_layer;
        load_import_draft_from_json(r);
      } else {
        show_error(json_get_string(r, "message"));
      }
    };
  }
  ImGui::EndDisabled();
  separator_text("选中项参数");
  const int s = d.selected_layer;
  // Covers both no selection and an index outside the list, so the layer lists are not read with a
  // bad index.
  if (s < 0 || s >= static_cast<int>(d.layer_summaries.size())) {
    ImGui::TextDisabled("未选中层");
  } else {
    ImGui::TextUnformatted("type: coating");
    // Depths are a separate list that may be shorter than the summaries; a missing depth is shown
    // as 0, and a missing material as empty text.
    ImGui::Text("depth (µm): %.6g", s < static_cast<int>(d.layer_depths.size()) ? d.layer_depths[s] : 0.0f);
    ImGui::Text("background_material: %s", entry(d.layer_materials, s).c_str());
  }
  run(*this, act);
}

// Mixes two sources: the selected count is taken from the local checkboxes and follows a click at
// once, while the other counts come from the last reply and change when the next one is loaded.
void App::draw_import_status_summary() {
  const ImportDraft& d = import_draft;
  auto count = [](const std::vector<bool>& v) {
    int n = 0;
    for (bool b : v) n += b ? 1 : 0;
    return n;
  };
  int selected = 0;
  if (d.format == "gds")
    selected = count(d.gds_selected);
  else if (d.format == "stl")
    selected = count(d.stl_selected);
  else if (d.format == "agf" || d.format == "vlct")
    selected = count(d.glass_selected);
  ImGui::TextColored(kGreenColour, "选中: %d", selected);
  ImGui::SameLine(0, 0);
  ImGui::TextUnformatted(kSep);
  ImGui::SameLine(0, 0);
  ImGui::TextColored(kGreenColour, "OK: %d", d.count_ok);
  ImGui::SameLine(0, 0);
  ImGui::TextUnformatted(kSep);
  ImGui::SameLine(0, 0);
  ImGui::TextColored(kErrorText, "列表内重复: %d", d.count_dup_list);
  ImGui::SameLine(0, 0);
  ImGui::TextUnformatted(kSep);
  ImGui::SameLine(0, 0);
  ImGui::TextColored(kErrorText, "库内重复: %d", d.count_dup_catalog);
  // The last group appears when it has something to count; the first four are shown even at zero.
  if (d.count_other > 0) {
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(kSep);
    ImGui::SameLine(0, 0);
    ImGui::TextColored(kErrorText, "其他: %d", d.count_other);
  }
}

namespace {

// Name, state and categories send the whole draft, and each sample table sends its own side. The
// side fields are drawn outside the disabled block because they receive app.writable and disable
// themselves.
void draw_curve_catalog_block(App& app) {
  ImportDraft& d = app.import_draft;
  Action act;
  const Action push_draft = [&app] { app.push_curve_catalog_draft(true); };
  ImGui::BeginDisabled(!app.writable);
  // The name turns red when the draft has an error that prevents applying; an error alone does not
  // colour it.
  const bool name_err = !d.can_apply && d.error[0] != '\0';
  if (name_err) ImGui::PushStyleColor(ImGuiCol_Text, kNameErrColour);
  if (ImGui::InputText("Name", d.curve_name, sizeof d.curve_name, ImGuiInputTextFlags_EnterReturnsTrue))
    act = push_draft;
  if (name_err) ImGui::PopStyleColor();
  if (ImGui::Combo("State", &d.curve_state, kStateLabels, 3)) act = push_draft;
  categories_field(app, "##curve_cats", &act, true);
  ImGui::EndDisabled();
  separator_text("n 采样表");
  // A placeholder for the reference parameter. The n variant of the fields does not touch the
  // kind.
  int n_kind = 0;
  if (app.draw_curve_side_import_fields("cat_n", false, app.writable, d.n_path, sizeof d.n_path, d.n_s_lam, d.n_s_y,
                                        n_kind, d.n_preview_x, d.n_preview_y, d.n_ok, d.n_error))
    act = [&app] { app.push_curve_catalog_side("n", true); };
  separator_text("k 采样表");
  if (app.draw_curve_side_import_fields("cat_k", true, app.writable, d.k_path, sizeof d.k_path, d.k_s_lam, d.k_s_y,
                                        d.k_y_kind, d.k_preview_x, d.k_preview_y, d.k_ok, d.k_error))
    act = [&app] { app.push_curve_catalog_side("k", true); };
  if (d.error[0] != '\0') ImGui::TextColored(kErrorText, "%s", d.error);
  // In read-only mode a collected action is dropped.
  if (app.writable) run(app, act);
}

}  // namespace

// ---------------------------------------------------------------- sample-table side fields, preview and dialog

void App::open_curve_import(const char* side) {
  // Starts from a clean state on each opening, with factors of 1, so the values are taken as they
  // are in the file. ok stays false until a preview succeeds, which keeps the import button
  // disabled. A null side means n.
  CurveImportState& c = curve_import;
  copy_utf8_cut(c.side, sizeof c.side, side ? side : "n");
  c.path[0] = '\0';
  c.s_lam = 1;
  c.s_y = 1;
  c.y_kind = 0;
  c.ok = false;
  c.error.clear();
  c.preview_x.clear();
  c.preview_y.clear();
  c.open = true;
}

// Draws the fields of one sample table for the catalog wizard and for the material dialog. Edits
// go straight into the caller's variables, and the result says that the caller should send them
// and fetch a new preview; no call is made from here. id keeps the widgets of two sides in one
// window apart.
bool App::draw_curve_side_import_fields(const char* id, bool k_side, bool enabled, char* path, size_t path_size,
                                        float& s_lam, float& s_y, int& y_kind, const std::vector<float>& preview_x,
                                        const std::vector<float>& preview_y, bool /*preview_ok*/,
                                        const std::string& error) {
  bool changed = false;
  ImGui::PushID(id);
  ImGui::BeginDisabled(!enabled);
  const PathFieldResult pr =
      path_field((std::string(id) + "_path").c_str(), "路径 (UTF-8 CSV/TXT)", path, path_size, ".csv,.txt", false);
  changed |= pr.edited || pr.committed;
  ImGui::TextDisabled("库内 = 文件值 × 系数；空路径 = 本侧不导入");
  changed |= ImGui::InputFloat("λ → µm 系数", &s_lam, 0, 0, "%.8g");
  ImGui::TextUnformatted("λ 快捷");
  // Each button sets the factor that turns the file's unit into µm: 550 nm × 0.001 and 550000 pm ×
  // 1e-6 both give 0.55 µm.
  const struct { const char* label; float v; } lam[3] = {{"µm##lam", 1.0f}, {"nm##lam", 0.001f}, {"pm##lam", 1e-6f}};
  for (const auto& b : lam) {
    ImGui::SameLine();
    if (ImGui::SmallButton(b.label)) {
      s_lam = b.v;
      changed = true;
    }
  }
  if (k_side) {
    changed |= ImGui::InputFloat("第 2 列 → k/α 系数", &s_y, 0, 0, "%.8g");
    ImGui::TextUnformatted("第 2 列含义");
    if (ImGui::RadioButton("k（消光系数）", y_kind == 0)) {
      y_kind = 0;
      changed = true;
    }
    ImGui::SameLine();
    if (ImGui::RadioButton("α（吸收，1/µm）", y_kind == 1)) {
      y_kind = 1;
      changed = true;
    }
    ImGui::TextUnformatted("第 2 列快捷");
    // A preset sets the kind and the factor together so that the two agree. One metre is 1e6 µm,
    // so 1/m needs 1e-6. One dB/cm is ln(10)/10 = 0.2302585 per cm, and divided by the 1e4 µm of a
    // centimetre that is 2.302585e-5 per µm.
    const struct { const char* label; int kind; float v; } yk[4] = {
        {"k##yk", 0, 1.0f}, {"α (1/µm)##yk", 1, 1.0f}, {"α (1/m)##yk", 1, 1e-6f}, {"α (dB/cm)##yk", 1, 2.302585e-5f}};
    for (int i = 0; i < 4; ++i) {
      if (i > 0) ImGui::SameLine();
      if (ImGui::SmallButton(yk[i].label)) {
        y_kind = yk[i].kind;
        s_y = yk[i].v;
        changed = true;
      }
    }
    // The disabled block ends before the error and the preview, so these are not greyed out in
    // read-only mode. The n branch ends it at the same point; each path must close it exactly
    // once.
    ImGui::EndDisabled();
    if (!error.empty()) ImGui::TextColored(kErrorText, "%s", error.c_str());
    if (y_kind == 1)
      ImGui::TextDisabled("预览：文件 α → 库内 k（将入库）");
    else
      ImGui::TextDisabled("预览：将入库的 λ (µm) 与 %s", "k");
  } else {
    changed |= ImGui::InputFloat("第 2 列 → n 系数", &s_y, 0, 0, "%.8g");
    ImGui::EndDisabled();
    if (!error.empty()) ImGui::TextColored(kErrorText, "%s", error.c_str());
    ImGui::TextDisabled("预览：将入库的 λ (µm) 与 %s", "n");
  }
  ImGui::BeginChild((std::string("##prev_") + id).c_str(), ImVec2(520, 120), true);
  if (path[0] == '\0') {
    ImGui::TextDisabled("未选文件");
  } else {
    // Points are pairs, so the shorter list sets the count and neither list is read past its end.
    const size_t m = ImMin(preview_x.size(), preview_y.size());
    if (m == 0) {
      ImGui::TextDisabled("无预览");
    } else {
      if (ImGui::BeginTable((std::string("##pt_") + id).c_str(), 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
        ImGui::TableSetupColumn("λ (µm)");
        ImGui::TableSetupColumn(k_side ? "k" : "n");
        ImGui::TableHeadersRow();
        // Shows the first 12 points. A table of 30 points gives 12 rows and a line with the total
        // of 30; one of 12 or fewer has no such line.
        for (size_t i = 0; i < ImMin(m, static_cast<size_t>(12)); ++i) {
          ImGui::TableNextRow();
          ImGui::TableSetColumnIndex(0);
          ImGui::Text("%.6g", preview_x[i]);
          ImGui::TableSetColumnIndex(1);
          ImGui::Text("%.6g", preview_y[i]);
        }
        ImGui::EndTable();
      }
      if (m > 12) ImGui::TextDisabled("… 共 %zu 点", m);
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
  return changed && enabled;  // a disabled widget reached by activation changes nothing
}

namespace {

// The kind chosen by the radio buttons counts for the k side alone; for n it is ignored.
std::string curve_kind_text(const CurveImportState& c) {
  if (std::strcmp(c.side, "k") == 0) return k_kind_text(c.y_kind);
  return "n";
}

}  // namespace

// The old result is cleared first, so after a failure neither an outdated table nor an enabled
// import button remains. ok becomes true at the very end, after a reply with points.
void App::refresh_curve_import_preview() {
  CurveImportState& c = curve_import;
  c.preview_x.clear();
  c.preview_y.clear();
  c.ok = false;
  c.error.clear();
  if (c.path[0] == '\0') {
    c.error = "请填写文件路径";
    return;
  }
  // The import sends the same side and the same parameter object, so the preview is made from the
  // settings that will be used.
  const std::string r = py_call_s2(embed, "preview_material_curve", c.side,
                                   curve_import_params_json(c.path, c.s_lam, c.s_y, curve_kind_text(c)));
  if (!json_get_bool(r, "ok", false)) {
    c.error = reply_error(r);
    return;
  }
  c.preview_x = json_get_float_array(r, "x");
  c.preview_y = json_get_float_array(r, "y");
  // An empty list or lists of different length count as a failed preview even if the call itself
  // succeeded.
  if (c.preview_x.empty() || c.preview_x.size() != c.preview_y.size())
    c.error = "预览为空";
  else
    c.ok = true;
}

void App::draw_curve_import_dialog() {
  CurveImportState& c = curve_import;
  // 640 wide; as tall as its fields, preview and buttons (320 would hide the buttons).
  if (!begin_sized_modal("导入采样表", ImVec2(640, 0), ImVec2(560, 280))) return;
  const bool k = std::strcmp(c.side, "k") == 0;
  const bool above_before = popup_open_above();
  ImGui::Text("导入到当前材料的 %s 采样表（整表替换）", k ? "k" : "n");
  if (draw_curve_side_import_fields("prop", k, writable, c.path, sizeof c.path, c.s_lam, c.s_y, c.y_kind, c.preview_x,
                                    c.preview_y, c.ok, c.error))
    with_gate([this] { refresh_curve_import_preview(); });
  // The room of the error line, so that the buttons stay in view and in place.
  if (c.error.empty()) ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeightWithSpacing()));
  ConfirmOkOpts o;
  o.ok_label = "导入并替换";
  o.cancel_label = "取消";
  // c.ok may have been renewed a few lines above in this same frame, so the button follows the
  // newest preview.
  o.ok_enabled = c.ok && writable;
  o.enter_confirms = true;
  o.keyboard = !above_before && !popup_open_above();
  switch (confirm_result(o)) {
    case 1:
      // Runs while the dialog is still the current popup, so CloseCurrentPopup inside closes this
      // dialog. After a successful import the payload and fields of the material editor are loaded
      // again, the editor is marked as changed, and the editors of its document are recomputed if
      // the material shell exists.
      with_gate([this] {
        CurveImportState& s = curve_import;
        const std::string r = py_call_s2(embed, "import_material_curve", s.side,
                                         curve_import_params_json(s.path, s.s_lam, s.s_y, curve_kind_text(s)));
        if (json_get_bool(r, "ok", false)) {
          reload_payload_buf("material");
          reload_material_fields();
          mark_editor_dirty("material");
          if (const KindShell* sh = shell_of("material")) recompute_doc_editors(sh->doc_id);
          s.open = false;
          ImGui::CloseCurrentPopup();
        } else {
          // A failed import closes the dialog too, and the error is shown after that. Reopening
          // through open_curve_import starts with empty fields.
          s.open = false;
          ImGui::CloseCurrentPopup();
          show_error(reply_error(r));
        }
      });
      break;
    case 2:
      c.open = false;
      ImGui::CloseCurrentPopup();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

}  // namespace lumra_gui
