// File picker, path fields and save-path dialog.
//
// Index:
//   state and text helpers
//   extensions, start directory, listing, commit (shared by picker and save dialog)
//   picker modal and path fields
//   save-path dialog
#include "file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <system_error>

#include "i18n.h"
#include "ui_widgets.h"

namespace fs = std::filesystem;

namespace lumra_gui {

// ---------------------------------------------------------------- state and text helpers

namespace {

// Shared by the picker and the save dialog, so opening either one replaces the other's target.
// last_dir outlives a dialog and lets the next one start where the last commit went.
PickerState g;

const char* const kPickerTitle = "选择文件";
// ImGui derives the popup ID from "###" onward, so the visible title can change without losing the
// open popup.
const char* const kSaveTitle = "另存为###save_path";
const char* const kOverwriteTitle = "覆盖确认###save_overwrite";
const char* const kBrowseLabel = "浏览…";
const float kListingWidth = 480.0f;  // the save dialog's listing and name field

// Copies s into dst (cap bytes, NUL included), cut at a UTF-8 character boundary.
void copy_utf8_cut(char* dst, size_t cap, const std::string& s) {
  if (!dst || cap == 0) return;
  // When s fits, n equals s.size() and the loop below does not run. With cap 5 and a string of
  // "ab" plus one three-byte character, n starts at 4, steps back over the continuation bytes to
  // 2, and only "ab" is copied.
  size_t n = std::min(s.size(), cap - 1);
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

std::string lower_ascii(std::string s) {
  // Going through unsigned char matters because std::tolower is undefined for negative values,
  // which UTF-8 bytes become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool has_ext(const std::vector<std::string>& exts, const fs::path& name) {
  // Only the part from the last dot counts, so "a.tar.gz" is matched as ".gz". The entries of exts
  // are already lower-case, so lowering this side makes the match ignore case.
  const std::string e = lower_ascii(name.extension().string());
  return std::find(exts.begin(), exts.end(), e) != exts.end();
}

bool is_dir(const fs::path& p) {
  // The error_code overload makes a missing or unreadable path answer false instead of throwing
  // out of the UI code.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The up button of both dialogs: into the parent when there is a different one.
bool go_up() {
  const fs::path q = g.cwd.parent_path();
  // The parent of "/" is "/" itself and the parent of a bare relative name is empty; both mean
  // there is nowhere to go. Only cwd changes here, so the caller has to refresh the listing.
  if (q.empty() || q == g.cwd || !is_dir(q)) return false;
  g.cwd = q;
  return true;
}

void close_dialog() {
  // committed_target is left alone on purpose of order: the path field reads it after the popup
  // has closed.
  g.target = nullptr;
  g.save_mode = false;
  g.overwrite_pending = false;
  ImGui::CloseCurrentPopup();
}

}  // namespace

// ---------------------------------------------------------------- extensions, start directory, listing, commit

namespace picker_internal {

PickerState& state() { return g; }

std::vector<std::string> parse_exts(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string token;
  // A token of blanks only adds nothing, so doubled or trailing commas are harmless. " CSV " is
  // trimmed to "CSV", gets its dot and is stored as ".csv".
  auto finish = [&]() {
    const size_t b = token.find_first_not_of(" \t");
    if (b != std::string::npos) {
      std::string t = token.substr(b, token.find_last_not_of(" \t") - b + 1);
      if (t[0] != '.') t.insert(t.begin(), '.');
      out.push_back(lower_ascii(t));
    }
    token.clear();
  };
  for (const char* c = text; *c; ++c) {
    if (*c == ',')
      finish();
    else
      token += *c;
  }
  // The last extension has no comma after it and would be lost without this call.
  finish();
  return out;
}

fs::path resolve_start_dir(const char* text) {
  fs::path cand;
  if (text && *text) {
    // A field may hold several joined paths; only the first decides the folder, so
    // "/a/x.csv;/b/y.csv" is looked up as "/a/x.csv".
    const char* semi = std::strchr(text, ';');
    const fs::path p(semi ? std::string(text, semi) : std::string(text));
    // The last branch lets the path of a file that does not exist yet still open in its folder. An
    // existing file given as a bare name has an empty parent, so cand stays empty and the
    // fallbacks below apply.
    if (is_file(p))
      cand = p.parent_path();
    else if (is_dir(p))
      cand = p;
    else if (!p.parent_path().empty() && is_dir(p.parent_path()))
      cand = p.parent_path();
  }
  if (!cand.empty()) return cand;
  // Checked again because the folder may have been removed since the last commit.
  if (!g.last_dir.empty() && is_dir(g.last_dir)) return g.last_dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || cwd.empty()) return "/";
  return cwd;
}

void refresh_listing() {
  // Clearing before the check keeps entries of the previous folder from showing under a cwd that
  // cannot be listed. It also drops an earlier message, such as the one for a path that was too
  // long.
  g.dirs.clear();
  g.files.clear();
  g.error.clear();
  if (!is_dir(g.cwd)) {
    // A folder that is gone is not the "that is a folder" case.
    std::error_code ec;
    g.error = fs::exists(g.cwd, ec) ? tr("err.file.dir") : tr("err.file.no_dir");
    return;
  }
  // Errors while opening or advancing end the listing silently with what was read.
  std::error_code ec;
  fs::directory_iterator it(g.cwd, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // status follows links, so a link to a folder is listed as a folder, while a dangling link
    // ends up in neither list.
    const fs::file_status st = it->status(sec);
    if (sec) continue;
    const fs::path name = it->path().filename();
    if (fs::is_directory(st)) {
      g.dirs.push_back(name);
    } else if (fs::is_regular_file(st)) {
      // Only files are filtered; folders stay visible so that the user can still move through
      // them.
      if (!g.exts.empty() && !has_ext(g.exts, name)) continue;
      g.files.push_back(name);
    }
  }
  // The directory iterator gives no particular order. Paths compare by character value, so "B"
  // comes before "a".
  std::sort(g.dirs.begin(), g.dirs.end());
  std::sort(g.files.begin(), g.files.end());
}

// The folders, then the files, of the listing in a bordered region: a
// double-clicked folder's name goes to enter_dir, each file is drawn by `file`.
void draw_listing(const char* id, const ImVec2& size, std::string& enter_dir,
                  const std::function<void(const fs::path&)>& file) {
  if (ImGui::BeginChild(id, size, true)) {
    for (const fs::path& d : g.dirs) {
      const std::string label = d.string() + "/";
      // A single click on a folder does nothing. The name is handed back instead of being entered
      // here, because refresh_listing would rebuild g.dirs while this loop walks it.
      if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick) &&
          ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        enter_dir = d.string();
    }
    // For the same reason the callback must not refresh the listing.
    for (const fs::path& f : g.files) file(f);
  }
  ImGui::EndChild();
}

bool write_selection_paths(const std::vector<fs::path>& paths) {
  if (!g.target || g.target_size == 0 || paths.empty()) return false;
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ';';
    joined += paths[i].lexically_normal().string();
  }
  // The comparison is >= because the NUL needs a byte too: a capacity of 8 takes 7 characters.
  // Testing before the copy leaves the caller's old text whole on failure.
  if (joined.size() >= g.target_size) {
    g.error = tr("err.file.path_too_long");
    return false;
  }
  std::memcpy(g.target, joined.c_str(), joined.size() + 1);
  g.last_dir = paths.back().parent_path().string();
  // The buffer's address identifies the field that consume_commit will answer.
  g.committed_target = g.target;
  return true;
}

std::string ensure_ext(const std::string& name) {
  // The extension is appended, not replaced: with {".csv", ".txt"}, "a.TXT" stays as it is and
  // "a.dat" becomes "a.dat.csv".
  if (g.exts.empty() || has_ext(g.exts, fs::path(name))) return name;
  return name + g.exts.front();
}

}  // namespace picker_internal

using namespace picker_internal;

// ---------------------------------------------------------------- picker modal and path fields

namespace {

// Points the one picker state at the caller's buffer for a new dialog.
void begin_dialog(char* buf, size_t size, const char* filter, bool multi, bool save_mode) {
  // cwd and the listing still belong to the previous dialog after this; both openers set cwd and
  // refresh before they open the popup.
  g.target = buf;
  g.target_size = size;
  g.filter_text = filter ? filter : "";
  g.exts = parse_exts(filter);
  g.multi = multi;
  g.save_mode = save_mode;
  g.overwrite_pending = false;
  g.selection.clear();
  g.error.clear();
}

void open_picker(char* buf, size_t size, const char* filter, bool multi) {
  begin_dialog(buf, size, filter, multi, false);
  g.cwd = resolve_start_dir(buf);
  // Needs both cwd and the exts set by begin_dialog, so it comes after them.
  refresh_listing();
  // The popup ID depends on the current ID scope. Opening and drawing both happen inside the
  // field's PushID, which keeps fields sharing this title from showing each other's picker.
  ImGui::OpenPopup(kPickerTitle);
}

void click_file(const std::string& name) {
  // Ctrl+click toggles a name in a multi picker; in a single picker Ctrl is ignored and the click
  // replaces the selection.
  if (g.multi && ImGui::GetIO().KeyCtrl) {
    auto it = std::find(g.selection.begin(), g.selection.end(), name);
    if (it != g.selection.end())
      g.selection.erase(it);
    else
      g.selection.push_back(name);
  } else {
    g.selection.assign(1, name);
  }
}

void draw_picker_popup() {
  ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(kPickerTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;

  ImGui::TextWrapped("%s", g.cwd.string().c_str());
  if (!g.exts.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("(%s)", g.filter_text.c_str());
  }
  ImGui::TextDisabled("%s", g.multi ? "Ctrl+单击多选；双击确认单个文件" : "单击选中；双击确认");
  if (ImGui::Button("上级") && go_up()) {
    // The selection holds bare names that are joined to cwd on commit, so names kept from another
    // folder would yield wrong paths.
    g.selection.clear();
    refresh_listing();
  }
  ImGui::SameLine();
  if (ImGui::Button("刷新")) refresh_listing();
  if (!g.error.empty()) ImGui::TextColored(kErrorText, "%s", g.error.c_str());

  std::string enter_dir, confirm_file;
  draw_listing("##listing", ImVec2(480, 280), enter_dir, [&confirm_file](const fs::path& f) {
    const std::string name = f.string();
    const bool selected = std::find(g.selection.begin(), g.selection.end(), name) != g.selection.end();
    if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
      // A double-click commits this one file, even when several others are selected.
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        confirm_file = name;
      else
        click_file(name);
    }
  });

  if (!enter_dir.empty()) {
    g.cwd /= enter_dir;
    g.selection.clear();
    refresh_listing();
  } else if (!confirm_file.empty()) {
    // When the path does not fit, the dialog stays open and the message appears in the next frame,
    // as the error line is already drawn.
    if (write_selection_paths({g.cwd / confirm_file})) close_dialog();
  }

  if (!g.selection.empty()) {
    ImGui::TextDisabled("已选 %d 个", static_cast<int>(g.selection.size()));
    ImGui::SameLine();
  }
  ConfirmOkOpts opts;
  opts.ok_label = "打开";
  opts.cancel_label = "取消";
  opts.ok_enabled = !g.selection.empty();
  opts.enter_confirms = true;
  opts.keyboard = true;
  // A commit above already closed the dialog; its buttons then only finish the frame.
  const bool open = g.target != nullptr;
  switch (draw_confirm_ok_cancel(opts)) {
    case 1:
      if (open) {
        std::vector<fs::path> paths;
        // Selection order becomes the order in the buffer: picking b.csv, then a.csv in /d gives
        // "/d/b.csv;/d/a.csv".
        for (const std::string& name : g.selection) paths.push_back(g.cwd / name);
        if (write_selection_paths(paths)) close_dialog();
      }
      break;
    case 2:
      if (open) close_dialog();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

bool consume_commit(char* buf) {
  // The null test is needed because a null buf would otherwise match the idle null
  // committed_target in every frame. Clearing the mark makes each commit report once.
  if (g.committed_target != buf || !buf) return false;
  g.committed_target = nullptr;
  return true;
}

float browse_button_width() {
  return 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(kBrowseLabel).x;
}

// Steps shared by both path widgets, inside the widget's ID scope. A click
// into the field selects the path it keeps, so a path typed then replaces it;
// a click into the active field places the caret.
void input_and_browse(PathFieldResult& r, char* buf, size_t size, const char* filter, bool multi) {
  r.edited = ImGui::InputText("##path", buf, size, ImGuiInputTextFlags_AutoSelectAll);
  // Refers to the last item drawn, so it must stay directly after the InputText.
  if (ImGui::IsItemDeactivatedAfterEdit()) r.committed = true;
  ImGui::SameLine();
  if (ImGui::Button(kBrowseLabel)) open_picker(buf, size, filter, multi);
  draw_picker_popup();
  // Run after the popup so that a choice made in this frame is reported in this frame.
  if (consume_commit(buf)) r.committed = true;
}

}  // namespace

PathFieldResult path_field(const char* id, const char* label, char* buf, size_t size, const char* filter,
                           bool multi) {
  PathFieldResult r;
  r.committed = consume_commit(buf);
  ImGui::PushID(id);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  const ImGuiStyle& style = ImGui::GetStyle();
  // With 400 available, a button of 60 and spacing of 8, the input gets 332. With 150 available
  // the result would be 82, and the minimum of 120 wins.
  const float w = ImGui::GetContentRegionAvail().x - browse_button_width() - style.ItemSpacing.x;
  ImGui::SetNextItemWidth(std::max(120.0f, w));
  input_and_browse(r, buf, size, filter, multi);
  ImGui::PopID();
  return r;
}

PathFieldResult path_field_prop(const char* label, const char* id, char* buf, size_t size, const char* filter,
                                bool multi) {
  PathFieldResult r;
  r.committed = consume_commit(buf);
  prop_label_with_button(label, browse_button_width());
  ImGui::PushID(id);
  input_and_browse(r, buf, size, filter, multi);
  ImGui::PopID();
  return r;
}

// ---------------------------------------------------------------- save-path dialog

namespace {

bool try_commit_save_path(const fs::path& path) {
  // False can mean an existing file or a failed write; confirm_name tells them apart by
  // overwrite_pending.
  if (is_file(path)) {
    g.overwrite_pending = true;
    return false;
  }
  return write_selection_paths({path});
}

void finish_saved(SavePathResult& r) {
  // Closing popups is left to the callers, since one of them has two to close. committed_target is
  // cleared because the save is reported through r, and a path field on the same buffer should not
  // report it as well.
  g.target = nullptr;
  g.save_mode = false;
  g.overwrite_pending = false;
  g.committed_target = nullptr;
  r.saved = true;
}

// The OK button, Enter and a double-click on a listed file.
void confirm_name(SavePathResult& r) {
  // The extension is added before the existence check, so typing "report" asks about an existing
  // "report.csv".
  const std::string s = ensure_ext(g.filename);
  copy_utf8_cut(g.filename, sizeof g.filename, s);
  if (try_commit_save_path(g.cwd / s)) {
    finish_saved(r);
    ImGui::CloseCurrentPopup();
  } else if (g.overwrite_pending) {
    ImGui::OpenPopup(kOverwriteTitle);
  }
}

}  // namespace

void open_save_path(char* buf, size_t size, const char* ext, const char* default_name) {
  begin_dialog(buf, size, ext, false, true);
  g.committed_target = nullptr;
  const bool has_default = default_name && *default_name;
  copy_utf8_cut(g.filename, sizeof g.filename, has_default ? default_name : "export");

  const bool has_text = buf && *buf;
  if (has_text) {
    const fs::path p(buf);
    // "/data/out.csv" proposes "out.csv" even if it does not exist. A bare name that is not an
    // existing file, or a path ending in a slash, keeps the default name.
    if (is_file(p) || (p.has_parent_path() && p.has_filename())) {
      const fs::path name = p.filename();
      if (name != "." && name != "..") copy_utf8_cut(g.filename, sizeof g.filename, name.string());
    }
  }
  g.cwd = resolve_start_dir(has_text ? buf : nullptr);
  // The folder part of default_name counts only when the buffer is empty. With "/tmp/a.csv" the
  // dialog opens in /tmp if that exists, and the name field is cut down to "a.csv" either way.
  if (!has_text && has_default) {
    const fs::path d(default_name);
    if (d.has_parent_path()) {
      if (is_dir(d.parent_path())) g.cwd = d.parent_path();
      if (d.has_filename()) copy_utf8_cut(g.filename, sizeof g.filename, d.filename().string());
    }
  }
  refresh_listing();
  ImGui::OpenPopup(kSaveTitle);
}

SavePathResult draw_save_path_modal() {
  SavePathResult r;
  if (!g.save_mode) return r;
  // Opens the popup in the scope that draws it, whatever scope open_save_path was called from.
  // While save_mode is set a closed popup comes back, so ending the dialog requires clearing
  // save_mode.
  if (!ImGui::IsPopupOpen(kSaveTitle)) ImGui::OpenPopup(kSaveTitle);
  ImGui::SetNextWindowSize(ImVec2(520, 460), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(kSaveTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return r;

  // The key that opens the prompt must not also answer it in the same frame
  // (Enter on an existing name would overwrite it unasked).
  const bool prompt_was_open = ImGui::IsPopupOpen(kOverwriteTitle);

  ImGui::TextWrapped("%s", g.cwd.string().c_str());
  if (!g.exts.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("(%s)", g.filter_text.c_str());
  }
  ImGui::TextDisabled("%s", tr("file.save.hint").c_str());
  if (ImGui::Button(tr("file.picker.parent").c_str()) && go_up()) refresh_listing();
  ImGui::SameLine();
  if (ImGui::Button(tr("file.picker.refresh").c_str())) refresh_listing();
  if (!g.error.empty()) ImGui::TextColored(kErrorText, "%s", g.error.c_str());

  std::string enter_dir;
  // Only noted inside the listing: that is a child window with its own ID scope, where opening the
  // overwrite prompt would give an ID the later BeginPopupModal does not look for.
  bool confirm = false;
  draw_listing("##save_listing", ImVec2(kListingWidth, 240), enter_dir, [&confirm](const fs::path& f) {
    if (ImGui::Selectable(f.string().c_str(), false, ImGuiSelectableFlags_AllowDoubleClick)) {
      copy_utf8_cut(g.filename, sizeof g.filename, f.string());
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) confirm = true;
    }
  });
  if (confirm) confirm_name(r);
  if (!enter_dir.empty()) {
    g.cwd /= enter_dir;
    refresh_listing();
  }

  ImGui::SetNextItemWidth(kListingWidth);
  ImGui::InputText("##save_filename", g.filename, sizeof g.filename);
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("file.save.filename").c_str());

  // Kept in locals so that the c_str() pointers in opts stay valid through the call.
  const std::string ok_label = tr("file.save.confirm");
  const std::string cancel_label = tr("modal.cancel");
  ConfirmOkOpts opts;
  opts.ok_label = ok_label.c_str();
  opts.cancel_label = cancel_label.c_str();
  opts.ok_enabled = g.filename[0] != '\0';
  opts.enter_confirms = true;
  opts.keyboard = true;
  const int answer = draw_confirm_ok_cancel(opts);
  // A double-click above may already have saved; without this test a cancel in the same frame
  // would report both outcomes.
  if (g.save_mode) {
    if (answer == 1) {
      confirm_name(r);
    } else if (answer == 2) {
      close_dialog();
      r.cancelled = true;
    }
  }

  if (ImGui::BeginPopupModal(kOverwriteTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Wrapped to the dialog's width: a self-sizing popup would wrap it to its buttons.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kListingWidth);
    ImGui::TextUnformatted(tr("file.save.overwrite").c_str());
    ImGui::PopTextWrapPos();
    const std::string yes_label = tr("file.save.overwrite_yes");
    ConfirmOkOpts ow;
    ow.ok_label = yes_label.c_str();
    ow.cancel_label = cancel_label.c_str();
    ow.ok_enabled = true;
    ow.enter_confirms = true;
    ow.keyboard = prompt_was_open;
    bool close_save = false;
    switch (draw_confirm_ok_cancel(ow)) {
      case 1:
        // Writes directly, because try_commit_save_path would find the existing file and refuse
        // again.
        if (write_selection_paths({g.cwd / ensure_ext(g.filename)})) {
          finish_saved(r);
          ImGui::CloseCurrentPopup();
          close_save = true;
        }
        break;
      case 2:
        // Left set, it would make confirm_name take a later failed write for another existing
        // file.
        g.overwrite_pending = false;
        ImGui::CloseCurrentPopup();
        break;
      default:
        break;
    }
    ImGui::EndPopup();
    // CloseCurrentPopup acts on the popup being drawn, so the save dialog can be closed only after
    // the prompt's EndPopup.
    if (close_save) ImGui::CloseCurrentPopup();
  }

  ImGui::EndPopup();
  return r;
}

}  // namespace lumra_gui
