// Workspace mirrors: the shell lookup, the editor table reconciled with the
// session's workspace, lookups, focus, pinning and closing of editors, the
// recomputation of their data, and editor docking.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_set>

#include "app.h"
#include "imgui_ext/dock.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "mesh_gl.h"
#include "python_embed.h"

namespace lumra_gui {

// ---------------------------------------------------------------- shells

KindShell* App::shell_of(const std::string& kind) {
  // The bound 3 ties kKinds and shells together: the index found in one is used in the other, so a
  // kind must stand at the same place in both.
  for (int k = 0; k < 3; ++k)
    if (kind == kKinds[k]) return &shells[k];
  return nullptr;
}

const KindShell* App::shell_of(const std::string& kind) const {
  // Casting const away is harmless here because the other overload only searches, and the result
  // is handed back as const.
  return const_cast<App*>(this)->shell_of(kind);
}

// Marks the object of a kind as changed, first in the shell, then in the session, then in the
// mirror of the document and its editors. The shell's flags are set before the call, so they hold
// even when the reply carries no doc_id; the later steps are then skipped.
void App::mark_editor_dirty(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh || !sh->has_object) return;
  sh->dirty = true;
  sh->zero_touch = false;
  const std::string doc = json_get_string(py_call_s1(embed, "mark_dirty", kind), "doc_id");
  if (doc.empty()) return;
  // The reply decides which document the shell holds from here on; the indexed access below
  // creates the metadata entry if that id has none yet.
  sh->doc_id = doc;
  DocMeta& m = doc_meta[doc];
  m.kind = kind;
  m.dirty = true;
  m.zero_touch = false;
  // An editor showing a changed document stops being an unpinned one, and this holds for each
  // editor of that document.
  for (VisEditor& ed : editors)
    if (ed.doc_id == doc) ed.pinned = true;
}

// ---------------------------------------------------------------- editors

void App::reconcile_editors_from_workspace() {
  py_call_s(embed, "workspace_json");
  doc_meta.clear();
  std::unordered_set<std::string> seen;
  for (const char* kind : kKinds) {
    const std::string r = py_call_s1(embed, "workspace_json", kind);
    std::vector<std::string> docs, eds;
    json_get_object_array(r, "documents", docs);
    json_get_object_array(r, "editors", eds);
    for (const std::string& d : docs) {
      const std::string id = json_get_string(d, "doc_id");
      if (id.empty()) continue;
      DocMeta m;
      m.kind = kind;
      m.opened_key = json_get_string(d, "opened_key");
      m.name = json_get_string(d, "name");
      m.untitled_title = json_get_string(d, "untitled_title");
      m.dirty = json_get_bool(d, "dirty", false);
      m.zero_touch = json_get_bool(d, "zero_touch", true);
      doc_meta[id] = std::move(m);
    }
    for (const std::string& e : eds) {
      const std::string id = json_get_string(e, "editor_id");
      const std::string doc = json_get_string(e, "doc_id");
      // An entry lacking either id is not put in seen, so an existing editor with that id is
      // removed below as well.
      if (id.empty() || doc.empty()) continue;
      seen.insert(id);
      const bool pinned = json_get_bool(e, "pinned", true);
      if (VisEditor* ed = find_editor(id)) {
        // Results belong to the document they were computed from. When the same editor now shows
        // another one they are cleared and the editor is marked stale, so that old data is not
        // shown under the new document.
        if (ed->doc_id != doc) {
          ed->doc_id = doc;
          clear_editor_results(*ed);
          ed->stale = true;
        }
        ed->kind = kind;
        ed->pinned = pinned;
        ed->open = true;
      } else {
        VisEditor n;
        n.id = id;
        n.doc_id = doc;
        n.kind = kind;
        n.pinned = pinned;
        // Window settings are seeded only for a new editor; one that is already in the table keeps
        // what the user chose.
        seed_editor_window_cfg(n);
        editors.push_back(std::move(n));
      }
    }
  }
  // The survivors are moved over in their present order, and new editors follow them. The id is
  // read before the move, which leaves the source in an unspecified state.
  std::vector<VisEditor> kept;
  for (VisEditor& ed : editors)
    if (seen.count(ed.id)) kept.push_back(std::move(ed));
  editors = std::move(kept);
  // Focus history and pending focus are filtered by the same table, so none of them names an
  // editor that has gone.
  std::vector<std::string> mru;
  for (const std::string& id : editor_mru)
    if (seen.count(id)) mru.push_back(id);
  editor_mru = std::move(mru);
  if (!focused_editor_id.empty() && !find_editor(focused_editor_id)) focused_editor_id.clear();
  if (!editor_focus_request.empty() && !find_editor(editor_focus_request)) editor_focus_request.clear();
}

// Empties only the local mirror and makes no session call; a later reconcile can fill it again
// from what the session still lists.
void App::clear_all_editors() {
  editors.clear();
  doc_meta.clear();
  focused_editor_id.clear();
  editor_focus_request.clear();
  editor_mru.clear();
  mesh_previews.clear();
}

namespace {

// The windows of the tree's leaves, the first child's before the second's.
void collect_tabs(const dock::DockNode* n, std::vector<ImGuiID>& out) {
  // A null node ends the recursion, which also covers a tree that was not found.
  if (!n) return;
  if (n->IsLeafNode()) {
    for (ImGuiID id : n->Windows) out.push_back(id);
    return;
  }
  collect_tabs(n->ChildNodes[0], out);
  collect_tabs(n->ChildNodes[1], out);
}

}  // namespace

// Returns editor ids in the order their tabs stand in the dock tree. Each editor is ranked by the
// position of its window among the tabs. With tabs B, A and editors A, B, C, the ranks are 1, 0
// and 2, which gives B, A, C.
std::vector<std::string> App::editor_tab_order() const {
  std::vector<ImGuiID> tabs;
  if (editor_dock_id != 0 && ImGui::GetCurrentContext()) {
    // The search climbs to the root first, so tabs that were split off into neighbouring nodes are
    // counted too.
    const dock::DockNode* n = dock::DockBuilderGetNode(editor_dock_id);
    while (n && n->ParentNode) n = n->ParentNode;
    collect_tabs(n, tabs);
  }
  std::vector<std::pair<size_t, std::string>> ranked;
  for (const VisEditor& ed : editors) {
    // ImGui derives a window's id from its name by this hash, so the title built here has to be
    // the one the window is begun with, or the tab is not found.
    const ImGuiID window = ImHashStr(vis_editor_title(*this, ed, "").c_str());
    // A window that is not docked gets the rank tabs.size() and so sorts behind the docked ones;
    // the stable sort keeps such editors in table order. Without a context or dock every rank is 0
    // and the table order is returned.
    ranked.emplace_back(static_cast<size_t>(std::find(tabs.begin(), tabs.end(), window) - tabs.begin()), ed.id);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  for (auto& r : ranked) ids.push_back(std::move(r.second));
  return ids;
}

// Reorders the table by a saved list of ids. An id not in the list ranks as ids.size(), so with
// the list B, A the editors A, C, B become B, A, C. The sort moves elements, so pointers from
// find_editor no longer name the same editor afterwards.
void App::restore_editor_order(const std::vector<std::string>& ids) {
  auto rank = [&ids](const VisEditor& ed) { return std::find(ids.begin(), ids.end(), ed.id) - ids.begin(); };
  std::stable_sort(editors.begin(), editors.end(),
                   [&rank](const VisEditor& a, const VisEditor& b) { return rank(a) < rank(b); });
}

// The pointer leads into the editors vector and holds only until that is next changed. Callers
// therefore keep the id and look it up again after anything that may reconcile.
VisEditor* App::find_editor(const std::string& id) {
  for (VisEditor& ed : editors)
    if (ed.id == id) return &ed;
  return nullptr;
}

const VisEditor* App::find_editor(const std::string& id) const {
  for (const VisEditor& ed : editors)
    if (ed.id == id) return &ed;
  return nullptr;
}

const DocMeta* App::find_doc_meta(const std::string& doc_id) const {
  auto it = doc_meta.find(doc_id);
  return it == doc_meta.end() ? nullptr : &it->second;
}

// Creates the preview on first request. The object is owned through a unique_ptr, so its address
// stays the same while other entries come and go, until its own entry is erased.
MeshGlPreview* App::get_mesh_preview(const std::string& editor_id) {
  std::unique_ptr<MeshGlPreview>& p = mesh_previews[editor_id];
  if (!p) p = std::make_unique<MeshGlPreview>();
  return p.get();
}

// Previews are keyed by editor id and are not touched by reconciling, so entries whose editor has
// gone are removed here. The iterator continues from what erase returns, because the erased one is
// invalid.
void App::prune_mesh_previews() {
  for (auto it = mesh_previews.begin(); it != mesh_previews.end();) {
    if (!find_editor(it->first)) it = mesh_previews.erase(it);
    else ++it;
  }
}

// Prefers the most recently focused editor that still exists, then the first open one in table
// order. An empty result means that nothing is left to focus.
std::string App::next_focus_after_close(const std::string& closing_id) const {
  for (const std::string& id : editor_mru)
    if (id != closing_id && find_editor(id)) return id;
  for (const VisEditor& ed : editors)
    if (ed.id != closing_id && ed.open) return ed.id;
  return {};
}

void App::close_transient_dialogs() {
  dirty_prompt.open = false;
  dirty_prompt.mode = PromptNone;
  dirty_prompt.kind.clear();
  dirty_prompt.doc_id.clear();
  dirty_prompt.editor_id.clear();
  dirty_prompt.label.clear();
  save_as_resume = false;
  delete_confirm.open = false;
  save_as_kind = -1;
  for (KindShell& sh : shells) sh.save_as_pending = false;
  // Assigning a fresh value resets the remaining fields as well, so the next confirmation starts
  // without the old target.
  delete_confirm = DeleteConfirm{};
  close_import_dialogs();
}

void App::close_import_dialogs() {
  import_dialog_open = false;
  import_draft.gds_open = false;
  import_draft.vlct_open = false;
  import_draft.agf_open = false;
  import_draft.stl_open = false;
  import_draft.curve_open = false;
  import_draft.cancel_confirm = false;
  curve_import.open = false;
  ref_picker.open = false;
  ref_picker.open_request = false;
}

// ---------------------------------------------------------------- editor results

void App::clear_editor_results(VisEditor& ed) {
  // Resets the output of each view to its defaults before a recompute or a change of document.
  // Identity, pinning, colormap, component and view modes are left alone, since they are not
  // results.
  ed.plot_ok = false;
  ed.plot_message.clear();
  ed.wl.clear();
  ed.n.clear();
  ed.k.clear();
  ed.alpha.clear();
  ed.plot_refit = false;

  ed.raster_ok = false;
  ed.raster_message.clear();
  ed.rows = 0;
  ed.cols = 0;
  ed.data_re.clear();
  ed.data_im.clear();
  ed.values.clear();
  std::fill(std::begin(ed.bounds), std::end(ed.bounds), 0.0f);
  ed.vmin = 0;
  // The empty state keeps a range of 0 to 1, so that the limits differ even without data.
  ed.vmax = 1;
  ed.raster_refit = false;

  ed.mesh = MeshPreviewData{};

  ed.xz_ok = false;
  ed.xz_message.clear();
  ed.xz_x.clear();
  ed.xz_z.clear();
  ed.xz_rgba.clear();
  ed.xz_labels.clear();
  ed.xz_z_lo = 0;
  ed.xz_z_hi = 1;
  ed.xz_refit = false;

  ed.stack_ok = false;
  ed.stack_message.clear();
  ed.stack_depths.clear();
  ed.stack_rgba.clear();
  ed.stack_labels.clear();
}

void App::seed_editor_window_cfg(VisEditor& ed) {
  ed.show_alpha = false;
  ed.eps_component = 2;
  copy_utf8_cut(ed.colormap, sizeof ed.colormap, default_colormap);
}

// ---------------------------------------------------------------- focus, pinning, closing

void App::touch_editor_mru(const std::string& id) {
  if (id.empty()) return;
  // Removing the id before inserting it at the front keeps each id once in the list.
  editor_mru.erase(std::remove(editor_mru.begin(), editor_mru.end(), id), editor_mru.end());
  editor_mru.insert(editor_mru.begin(), id);
}

// After a close or a Don't save the tree would go on marking the leaf of the document gone.
void App::select_shown_doc(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  const std::string shown = sh->has_object ? sh->opened_key : std::string();
  // Returning early when the selection already matches keeps selected_tag, which is cleared only
  // on a real change.
  if (sh->selected_key == shown) return;
  sh->selected_key = shown;
  sh->selected_tag.clear();
}

// Moves the focus in the session first and mirrors it locally only if that succeeded; on a refusal
// the local focus, history and active kind stay as they were.
void App::apply_focus_editor(const std::string& id, bool write_back, bool set_focus_request, bool select_props) {
  if (id.empty()) return;
  // Edits still held by the shells are written back before the session changes focus, because the
  // sync further down reloads the shell of the focused kind.
  if (write_back) writeback_all_kinds();
  const std::string r = py_call_s1(embed, "focus_editor", id);
  if (!json_get_bool(r, "ok", false)) {
    show_error(reply_error(r));
    return;
  }
  focused_editor_id = id;
  if (set_focus_request) editor_focus_request = id;
  touch_editor_mru(id);
  const std::string kind = json_get_string(r, "kind");
  sync_shell_from_py(kind);
  const int k = index_of(kind, kKinds, -1);
  if (k >= 0) {
    active_kind = k;
    if (select_props) {
      show_props_panel = true;
      props_focus_request = k;
      shells[k].props_open = true;
    }
    const std::string key = json_get_string(r, "opened_key");
    // An empty key leaves the selection as it is instead of clearing it.
    if (!key.empty()) {
      shells[k].selected_key = key;
      shells[k].selected_tag.clear();
    }
  } else {
    // A kind the table does not know leaves no kind active, and the shells array is then not
    // indexed.
    active_kind = -1;
  }
  // The editor is looked up afresh after the calls above; without a pinned member in the reply it
  // keeps its present state.
  if (VisEditor* ed = find_editor(id)) ed->pinned = json_get_bool(r, "pinned", ed->pinned);
}

void App::handle_vis_editor_chrome(VisEditor& ed) {
  // The id is copied because the gated calls below may change the editor table and with it what ed
  // refers to. After the first of them only lookups by id are used.
  const std::string id = ed.id;
  // The tab (or title bar) is the last item of a window just begun.
  const bool title_double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && focused_editor_id != id)
    with_gate([this, &id] { apply_focus_editor(id, true, false, true); });
  const VisEditor* now = find_editor(id);
  if (now && !now->pinned && title_double_clicked) {
    with_gate([this, &id] {
      py_call_s1(embed, "pin_editor", id);
      if (VisEditor* e = find_editor(id)) e->pinned = true;
    });
  }
}

void App::request_close_editor(const std::string& editor_id) {
  if (ui_queue_locked()) {
    push_status(MsgWarning, tr("err.busy.dirty_queue"));
    return;
  }
  const std::string id = editor_id;  // the caller's text may live in an editor
  // The lambda holds id by reference, so with_gate has to finish the callback before it returns.
  // The session answers a request in one of three ways: refused, a prompt is needed, or closed.
  // Only the last one reconciles the tables.
  with_gate([this, &id] {
    const VisEditor* closing = find_editor(id);
    if (!closing) return;
    // The kind is copied now, since reconciling removes the editor it is read from.
    const std::string kind = closing->kind;
    writeback_all_kinds();
    const std::string r = py_call_s2(embed, "close_editor", id, "request");
    if (!json_get_bool(r, "ok", false)) {
      show_error(reply_error(r));
      // The session still has the editor after a refusal, so its window is kept open. The same is
      // done below while the prompt waits for an answer.
      if (VisEditor* ed = find_editor(id)) ed->open = true;
      return;
    }
    if (json_get_bool(r, "need_dirty_prompt", false)) {
      dirty_prompt.open = true;
      dirty_prompt.mode = PromptEditorClose;
      dirty_prompt.editor_id = id;
      dirty_prompt.doc_id = json_get_string(r, "doc_id");
      dirty_prompt.kind = json_get_string(r, "kind");
      std::string label = json_get_string(r, "name");
      // The prompt's label falls back from the name to the untitled title and then to the opened
      // key.
      if (label.empty()) label = json_get_string(r, "untitled_title");
      if (label.empty()) label = json_get_string(r, "opened_key");
      dirty_prompt.label = label;
      if (VisEditor* ed = find_editor(id)) ed->open = true;
      return;
    }
    // The order matters: the tables must drop the closed editor and the shells must be current
    // before a new focus is chosen, and the tree selection is set last because focusing can change
    // it.
    reconcile_editors_from_workspace();
    sync_all_shells_from_py();
    refocus_after_close(id);
    select_shown_doc(kind);
  });
}

// Second half of a close, with the mode passed on to the session as given. It follows the same
// steps as a close that needed no prompt.
void App::finish_close_editor(const std::string& editor_id, const std::string& mode) {
  const std::string id = editor_id;
  with_gate([this, &id, &mode] {
    const VisEditor* closing = find_editor(id);
    const std::string kind = closing ? closing->kind : std::string();
    writeback_all_kinds();
    const std::string r = py_call_s2(embed, "close_editor", id, mode);
    if (!json_get_bool(r, "ok", false)) {
      show_error(reply_error(r));
      return;
    }
    reconcile_editors_from_workspace();
    sync_all_shells_from_py();
    refocus_after_close(id);
    select_shown_doc(kind);
  });
}

void App::refocus_after_close(const std::string& closed_id) {
  // The closed id is excluded explicitly, so the choice does not depend on the table having
  // dropped it already.
  const std::string next = next_focus_after_close(closed_id);
  if (next.empty()) focused_editor_id.clear();
  else apply_focus_editor(next, true, true, true);
}

// ---------------------------------------------------------------- recomputation

namespace {

const char* const kViewInvalid = "view 无效";
const char* const kMeshBadIndex = "mesh 索引无效";

// The leading decimal number of a reply value, 0 when there is none.
float leading_float(const std::string& t) { return std::strtof(t.c_str(), nullptr); }
int leading_int(const std::string& t) { return static_cast<int>(std::strtol(t.c_str(), nullptr, 10)); }

// The numbers of the first array after "key": in double precision, so that
// integers up to 2^53 come through exact; the same token rules as
// json_get_float_array (null and the quoted non-numbers give NaN, the first
// token that is no number ends the array).
std::vector<double> json_get_double_array(const std::string& s, const char* key) {
  std::vector<double> out;
  // The pattern includes the colon, so the key is found only where the colon follows its closing
  // quote directly.
  const std::string pat = std::string("\"") + key + "\":";
  size_t i = s.find(pat);
  if (i == std::string::npos) return out;
  i += pat.size();
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i >= s.size() || s[i] != '[') return out;
  ++i;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* const base = s.c_str();
  // Growing by doubling would copy and fault in the large index lists twice over.
  const size_t close = std::min(s.find(']', i), s.size());
  // Counting the commas up to the closing bracket gives the element count in one pass: two commas
  // reserve room for three numbers. It is only a size hint; the parsing below does not rely on it.
  out.reserve(static_cast<size_t>(std::count(base + i, base + close, ',')) + 1);
  while (i < s.size()) {
    const char c = s[i];
    if (c == ']') break;
    if (c == ' ' || c == ',') {
      ++i;
    } else if (c == '"') {
      const size_t close = s.find('"', i + 1);
      if (close == std::string::npos) break;
      const std::string t = s.substr(i + 1, close - i - 1);
      out.push_back(t == "NaN" || t == "Infinity" || t == "-Infinity" ? nan : std::strtod(t.c_str(), nullptr));
      i = close + 1;
    } else if (c == 'n' && s.compare(i, 4, "null") == 0) {
      out.push_back(nan);
      i += 4;
    } else {
      double v = 0;
      const char* end = read_number(base + i, base + s.size(), v);
      // No progress means no number at this place; stopping here also prevents an endless loop.
      if (end == base + i) break;
      out.push_back(v);
      i = static_cast<size_t>(end - base);
    }
  }
  return out;
}

// A value of index_range: truncated toward zero; a value that is not finite
// or does not fit an int counts as missing.
bool range_value(double v, int& out) {
  // The open bounds allow for the truncation: -2147483648.5 becomes -2147483648 and fits, while
  // -2147483649 does not. Testing before the cast is necessary because converting a value out of
  // range is undefined.
  if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return false;
  out = static_cast<int>(v);
  return true;
}

void read_cross_section(const std::string& r, VisEditor& ed) {
  ed.xz_x = json_get_float_array(r, "x");
  json_get_string_array(r, "band_keys", ed.xz_labels);
  json_get_rgba_array(r, "band_rgba", ed.xz_rgba);
  const std::vector<float> edges = json_get_float_array(r, "z_edges");
  // Only the inner edges become lines, each a constant z repeated for every x. Four edges give two
  // lines, at edges[1] and edges[2]. Writing e + 1 < size avoids the unsigned wrap that size - 1
  // would have on an empty array.
  for (size_t e = 1; e + 1 < edges.size(); ++e) ed.xz_z.emplace_back(ed.xz_x.size(), edges[e]);
  while (ed.xz_rgba.size() < ed.xz_labels.size()) ed.xz_rgba.push_back({0.6f, 0.6f, 0.7f, 0.9f});
  ed.xz_z_lo = leading_float(json_get_string(r, "z_lo"));
  ed.xz_z_hi = leading_float(json_get_string(r, "z_hi"));
  ed.xz_refit = true;
}

void read_stack(const std::string& r, VisEditor& ed) {
  ed.stack_depths = json_get_float_array(r, "depths");
  json_get_string_array(r, "labels", ed.stack_labels);
  json_get_rgba_array(r, "rgba", ed.stack_rgba);
  while (ed.stack_rgba.size() < ed.stack_depths.size()) ed.stack_rgba.push_back({0.5f, 0.55f, 0.7f, 1.0f});
}

// The request of rasterization_json: fixed member order, no blanks; the
// numbers with nine digits, so that close region ends stay apart.
std::string raster_request(const ViewParams& v) {
  return "{\"nx\":" + std::to_string(v.nx) + ",\"ny\":" + std::to_string(v.ny) + ",\"x0\":" + json_num_or_nan(v.x0) +
         ",\"x1\":" + json_num_or_nan(v.x1) + ",\"y0\":" + json_num_or_nan(v.y0) + ",\"y1\":" + json_num_or_nan(v.y1) +
         ",\"wavelength_um\":" + json_num_or_nan(v.wavelength_um) +
         ",\"raster_method\":" + json_escape_str(v.raster_method) + "}";
}

bool raster_view_usable(const ViewParams& v) {
  // NaN fails the comparisons and is rejected with them. The wavelength also needs the finite
  // test, because infinity would pass as greater than 0.
  return v.nx > 0 && v.ny > 0 && v.x1 > v.x0 && v.y1 > v.y0 && v.wavelength_um > 0 &&
         std::isfinite(v.wavelength_um) && v.raster_method[0] != '\0';
}

}  // namespace

// Fills the mesh from a mesh reply. Indices are read as exact integers (a
// fraction truncates); one that is NaN, negative, 2^32 or more, or not
// below the vertex count makes the mesh invalid, with a message, and
// leaves nothing to upload.
void read_mesh_reply(const std::string& r, MeshPreviewData& m) {
  m.positions = json_get_float_array(r, "positions");
  m.normals = json_get_float_array(r, "normals");
  // Indices go through doubles because a float cannot hold each integer above 2^24: 16777217 would
  // come back as 16777216 and point at another vertex.
  const std::vector<double> idx = json_get_double_array(r, "indices");
  // Three floats make one vertex, and an incomplete triple at the end is not counted. With nine
  // positions the limit is 3, so index 2.9 truncates to 2 and is accepted, while 3 is refused.
  const double vertices = static_cast<double>(m.positions.size() / 3);
  m.indices.clear();
  m.indices.reserve(idx.size());
  for (double v : idx) {
    // NaN fails every comparison and so the test.
    if (!(v >= 0 && v < 4294967296.0) || std::trunc(v) >= vertices) {
      m.indices.clear();
      m.valid = false;
      m.message = kMeshBadIndex;
      return;
    }
    m.indices.push_back(static_cast<uint32_t>(v));
  }
  const std::vector<float> box = json_get_float_array(r, "bbox");
  // A short or missing box leaves the value already there, as does a missing radius below.
  if (box.size() >= 6) std::copy(box.begin(), box.begin() + 6, m.bbox);
  const std::string radius = json_get_string(r, "radius");
  if (!radius.empty()) m.radius = leading_float(radius);
  std::vector<std::string> parts;
  json_get_object_array(r, "parts", parts);
  for (const std::string& p : parts) {
    MeshPreviewData::Part part;
    part.key = json_get_string(p, "key");
    const std::vector<float> rgba = json_get_float_array(p, "rgba");
    for (size_t c = 0; c < rgba.size() && c < 4; ++c) part.rgba[c] = rgba[c];
    const std::vector<double> range = json_get_double_array(p, "index_range");
    int first = 0, count = 0;
    // Both numbers must convert before either is stored, so a part does not end up with a start
    // from the reply and a count from the defaults.
    if (range.size() >= 2 && range_value(range[0], first) && range_value(range[1], count)) {
      part.first_index = first;
      part.index_count = count;
    }
    m.parts.push_back(std::move(part));
  }
  // Set last, so the early return for a bad index does not mark the mesh as changed.
  m.dirty = true;
}

void read_raster_reply(const std::string& r, VisEditor& ed) {
  ed.raster_ok = json_get_bool(r, "ok", false);
  ed.raster_message = json_get_string(r, "message");
  // A failed reply leaves its message and nothing else; the grid stays as the caller cleared it.
  if (!ed.raster_ok) return;
  ed.rows = leading_int(json_get_string(r, "rows"));
  ed.cols = leading_int(json_get_string(r, "cols"));
  ed.data_re = json_get_float_array(r, "data_re");
  ed.data_im = json_get_float_array(r, "data_im");
  const std::vector<float> b = json_get_float_array(r, "bounds");
  if (b.size() >= 4) std::copy(b.begin(), b.begin() + 4, ed.bounds);
}

void App::recompute_doc_editors(const std::string& doc_id) {
  if (doc_id.empty()) return;
  // The ids are collected first because recomputing one editor may change the table, which would
  // break a loop running over it. Each is looked up again, and one that has gone meanwhile is
  // skipped.
  std::vector<std::string> ids;
  for (const VisEditor& ed : editors)
    if (ed.doc_id == doc_id && ed.open) ids.push_back(ed.id);
  for (const std::string& id : ids)
    if (VisEditor* ed = find_editor(id)) recompute_editor(*ed);
}

// Queues at most one request per document. A repeated request restarts the pause, so a series of
// keystrokes ends in one recompute after the last of them.
void App::request_doc_recompute(const std::string& doc_id, ImGuiID field) {
  if (doc_id.empty()) return;
  const double now = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
  for (RecomputeRequest& r : recompute_requests) {
    if (r.doc_id != doc_id) continue;
    // The request waits for typing only if both the old and the new one name a field. A field of 0
    // from either side makes it due at the next run.
    r.field = r.field && field ? field : 0;
    r.since = now;
    return;
  }
  recompute_requests.push_back(RecomputeRequest{doc_id, field, now});
}

void App::run_due_recomputes() {
  // A request waits for a call in flight instead of being refused with a dialog.
  if (recompute_requests.empty() || embed.in_flight.load()) return;
  const double now = ImGui::GetTime();
  std::vector<std::string> due;
  for (size_t i = 0; i < recompute_requests.size();) {
    const RecomputeRequest& r = recompute_requests[i];
    // Waiting ends when the pause has passed or when the field is no longer the active item, so
    // leaving the field brings the recompute at once.
    const bool typing = r.field && ImGui::GetActiveID() == r.field && now - r.since < kTypingPause;
    if (typing) {
      ++i;
      continue;
    }
    // The id is copied out before the erase, which invalidates r. The index stays put, as the next
    // request has moved into this place.
    due.push_back(r.doc_id);
    recompute_requests.erase(recompute_requests.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The recomputes run after the scan, so a request queued by one of them cannot disturb the loop
  // above.
  for (const std::string& doc : due) with_gate([this, &doc] { recompute_doc_editors(doc); });
}

void App::recompute_editor(VisEditor& editor) {
  // Old results go first, so each early return below leaves an empty view with its message and not
  // data from an earlier state.
  clear_editor_results(editor);
  editor.stale = false;
  const std::string id = editor.id;
  // A view whose reads found the server gone says so: its text starts the connection check.
  struct NoteViewTexts {
    App& app;
    const std::string& id;
    ~NoteViewTexts() {
      if (const VisEditor* e = app.find_editor(id))
        for (const std::string* t : {&e->plot_message, &e->raster_message, &e->mesh.message, &e->xz_message,
                                     &e->stack_message})
          app.note_shown_text(*t);
    }
  } note_view_texts{*this, id};
  // Document and kind are copied while the reference is still good; the pushes below may move the
  // editor, which is why it is looked up again by id after them.
  const std::string doc = editor.doc_id;
  const std::string kind = editor.kind;
  const int k = index_of(kind, kKinds, -1);
  if (k < 0) return;
  KindShell& sh = shells[k];
  // Only the document held by the shell has edits here that the session may lack. Another document
  // is computed from the session's own state, without pushing anything.
  const bool held = sh.doc_id == doc;
  if (held && (k != 1 || sh.view.valid)) {
    push_shell_to_py(kind);
    push_view_to_py(kind);
  }
  // From here on only direct session calls: the editor stays where it is.
  VisEditor* ed = find_editor(id);
  if (!ed) return;

  if (k == KindMaterial) {
    const std::string r = py_call_s1(embed, "plot_nk_json", doc);
    ed->plot_ok = json_get_bool(r, "ok", false);
    ed->plot_message = json_get_string(r, "message");
    if (ed->plot_ok) {
      ed->wl = json_get_float_array(r, "wl");
      ed->n = json_get_float_array(r, "n");
      ed->k = json_get_float_array(r, "k");
      ed->alpha = json_get_float_array(r, "alpha");
      ed->plot_refit = true;
    }
    return;
  }

  if (k == KindFilms) {
    // The shell's mode applies first, and a mode named in the reply overrides it. The final value
    // selects which group of results is filled; a mode other than the two coating ones is treated
    // as a mesh.
    if (held) ed->films_mode = sh.view.films_mode;
    if (!py_call_b1(embed, "films_is_plottable", doc)) {
      const std::string hint = tr("viz.films_need_layers");
      // The hint goes to the three possible views, so it is seen whichever mode the editor is in.
      ed->mesh.message = hint;
      ed->xz_message = hint;
      ed->stack_message = hint;
      return;
    }
    const std::string r = py_call_s1(embed, "films_plot_json", doc);
    const std::string mode = json_get_string(r, "mode");
    if (!mode.empty()) ed->films_mode = mode;
    const bool ok = json_get_bool(r, "ok", false);
    const std::string message = json_get_string(r, "message");
    if (ed->films_mode == "coating_xz") {
      ed->xz_ok = ok;
      ed->xz_message = message;
      if (ok) read_cross_section(r, *ed);
    } else if (ed->films_mode == "coating_stack") {
      ed->stack_ok = ok;
      ed->stack_message = message;
      if (ok) read_stack(r, *ed);
    } else {
      ed->mesh.valid = ok;
      ed->mesh.message = message;
      if (ok) read_mesh_reply(r, ed->mesh);
    }
    return;
  }

  // The session names the view for this geometry: nothing to show, a mesh, or otherwise a raster,
  // which must also pass the test for being rasterizable.
  ed->geometry_view_mode = py_call_s1(embed, "geometry_viz_mode", doc);
  if (ed->geometry_view_mode == "none") {
    ed->raster_message = tr("viz.geo_empty_hint");
    ed->mesh.message = ed->raster_message;
    return;
  }
  if (ed->geometry_view_mode == "mesh3d") {
    const std::string r = py_call_s1(embed, "geometry_mesh_json", doc);
    ed->mesh.valid = json_get_bool(r, "ok", false);
    ed->mesh.message = json_get_string(r, "message");
    if (ed->mesh.valid) read_mesh_reply(r, ed->mesh);
    return;
  }
  if (!py_call_b1(embed, "geometry_is_rasterizable", doc)) {
    ed->raster_message = tr("viz.geo_need_2d");
    return;
  }
  ViewParams v;
  // The shell's own view is preferred when it holds this document, as it is the one being edited;
  // otherwise the session is asked for the stored view.
  if (held && sh.view.valid) {
    v = sh.view;
  } else {
    // Members the reply lacks stay 0 (and so unusable).
    v.nx = v.ny = 0;
    v.x0 = v.x1 = v.y0 = v.y1 = 0;
    if (!read_view_reply(py_call_s2(embed, "view_json", "geometry", doc), v)) {
      ed->raster_message = kViewInvalid;
      return;
    }
  }
  if (!raster_view_usable(v)) {
    ed->raster_message = kViewInvalid;
    return;
  }
  read_raster_reply(py_call_s2(embed, "rasterization_json", raster_request(v), doc), *ed);
  if (!ed->raster_ok) return;
  rebuild_eps_field_values(*ed);
  // Reached only with a good raster and after the values are rebuilt, so a refit is not requested
  // for a failed one.
  ed->raster_refit = true;
}

// Derives the displayed field from the stored real and imaginary parts. It needs no session call,
// so another component can be shown without a new raster.
void App::rebuild_eps_field_values(VisEditor& ed) {
  const size_t n = ed.data_re.size();
  // Both parts must have the same length, since the loop reads them with one index.
  if (n == 0 || ed.data_im.size() != n) {
    ed.values.clear();
    return;
  }
  ed.values.assign(n, 0.0f);
  const int comp = ed.eps_component;
  const size_t rows = ed.rows > 0 ? static_cast<size_t>(ed.rows) : 0;
  const size_t cols = ed.cols > 0 ? static_cast<size_t>(ed.cols) : 0;
  // 64-bit product: rows and cols are the session's numbers.
  const bool grid = rows > 0 && cols > 0 && static_cast<uint64_t>(rows) * cols == n;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  const float* re = ed.data_re.data();
  const float* im = ed.data_im.data();
  float* out = ed.values.data();
  for (size_t i = 0; i < n; ++i) {
    float v;
    // The components are the real part, imaginary part, magnitude, phase in radians and squared
    // magnitude. For 3 and 4 they give 3, 4, 5, about 0.927 and 25.
    switch (comp) {
      case 0: v = re[i]; break;
      case 1: v = im[i]; break;
      case 2: v = std::hypot(re[i], im[i]); break;
      case 3: v = std::atan2(im[i], re[i]); break;
      case 4: v = re[i] * re[i] + im[i] * im[i]; break;
      default: v = 0; break;
    }
    // Rows are written in reverse order, columns unchanged. With 2 rows and 3 columns, source 0
    // goes to 3 and source 4 to 1. If the size does not match rows times cols the values keep
    // their order; that test also keeps cols from being a zero divisor.
    const size_t at = grid ? (rows - 1 - i / cols) * cols + i % cols : i;
    out[at] = v;
    // Values that are not finite stay in the field but do not affect the limits.
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // The limits start crossed and stay so only if no value was finite; the default range is then
  // used.
  if (lo > hi) {
    ed.vmin = 0;
    ed.vmax = 1;
    return;
  }
  ed.vmin = lo;
  // Away from zero the sum stays lo: the range is then empty.
  ed.vmax = lo == hi ? lo + 1e-12f : hi;
}

// ---------------------------------------------------------------- docking of editor windows

namespace {

// Depth-first, first children first: the first leaf flagged central.
dock::DockNode* first_central_leaf(dock::DockNode* n) {
  if (!n) return nullptr;
  if (n->IsLeafNode()) return n->IsCentralNode() ? n : nullptr;
  for (dock::DockNode* c : n->ChildNodes)
    if (dock::DockNode* f = first_central_leaf(c)) return f;
  return nullptr;
}

}  // namespace

// Picks the dock node for the editor window about to be begun, so it has to be called before that
// window's Begin.
void App::prepare_vis_editor_window(const VisEditor&) {
  if (editor_dock_id == 0) return;
  // The stored node may have been split since and then holds no windows itself. The central leaf
  // of its tree is used where there is one, and the stored id remains the fallback.
  ImGuiID target = editor_dock_id;
  if (dock::DockNode* node = dock::DockBuilderGetNode(editor_dock_id)) {
    dock::DockNode* root = node;
    while (root->ParentNode) root = root->ParentNode;
    if (root->CentralNode && root->CentralNode->IsLeafNode()) target = root->CentralNode->ID;
    else if (dock::DockNode* c = first_central_leaf(root)) target = c->ID;
  }
  // With the appearing condition a window is docked only when it shows up, so the user can move it
  // afterwards; the other setting docks it again each frame.
  dock::SetNextWindowDockID(target, editor_dock_always ? ImGuiCond_Always : ImGuiCond_Appearing);
}

void App::raise_current_window_among_dock_peers() { dock::RaiseCurrentWindowInDockNode(); }

}  // namespace lumra_gui
