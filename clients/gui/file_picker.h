// The program's one file picker, the path fields that open it, and the
// save-path dialog built on the same state.
//
// A path field owns nothing but its caller's buffer: the picker writes the
// chosen path (several joined by ';') into it and the field reports
// `committed` in the same frame. The save dialog is opened once with
// open_save_path and drawn every frame with draw_save_path_modal until it
// reports saved or cancelled. UI thread only; one process-wide state, no lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lumra_gui {

struct PathFieldResult {
  bool edited = false;     // the text input changed the buffer in this frame
  bool committed = false;  // the user left the edited input, or the picker wrote the buffer
};

struct SavePathResult {
  bool saved = false;      // a path was written into the buffer and the dialog closed
  bool cancelled = false;  // the dialog closed without writing
};

// A labelled row: label, input "##path" on buf, then a "浏览…" button opening
// the picker. `id` scopes the widget and its picker modal; filter is an
// extension list such as ".csv,.txt" (null or empty: every file). Clicked
// into, the input selects its whole text.
PathFieldResult path_field(const char* id, const char* label, char* buf, size_t size, const char* filter,
                           bool multi);
// The same as a new row of the caller's two-column property table.
PathFieldResult path_field_prop(const char* label, const char* id, char* buf, size_t size, const char* filter,
                                bool multi);

// Opens the save dialog "另存为###save_path" on buf (size bytes), whose text
// seeds the directory and name; ext is the expected extension list, default_name
// the proposed file name (may carry a directory part).
void open_save_path(char* buf, size_t size, const char* ext, const char* default_name);
// Draws the dialog; both false while it stays open and while none is active.
SavePathResult draw_save_path_modal();

// The one state of the picker and the save dialog.
struct PickerState {
  char* target = nullptr;  // caller's buffer a commit writes into; null while closed
  size_t target_size = 0;  // its capacity, NUL included
  char* committed_target = nullptr;  // buffer last written by a commit, until its widget consumes it
  std::string filter_text;           // as the caller passed it
  std::vector<std::string> exts;     // lower-case, each with its leading '.'; empty = no filter
  std::filesystem::path cwd;         // directory being listed
  std::vector<std::string> selection;  // selected file names, in selection order
  bool multi = false;
  bool save_mode = false;  // the save dialog is active
  char filename[512] = {};  // save dialog's file-name field
  bool overwrite_pending = false;  // last confirmation named an existing regular file
  std::string last_dir;            // parent directory of the last committed path
  std::string error;               // translated message shown in the dialog; empty = none
  std::vector<std::filesystem::path> dirs;   // subdirectory names of cwd, sorted
  std::vector<std::filesystem::path> files;  // regular files of cwd passing the filter, sorted
};

// Internals of the picker, reachable for the unit tests.
namespace picker_internal {

PickerState& state();
// ".CSV, txt," -> {".csv", ".txt"}; null or empty text -> {}.
std::vector<std::string> parse_exts(const char* text);
// The directory a dialog opens in for a field holding `text` (may be null).
std::filesystem::path resolve_start_dir(const char* text);
// Re-reads state().cwd into dirs and files; a cwd that is not a directory sets error.
void refresh_listing();
// Normalises and joins the paths with ';' into the target when they fit: then
// last_dir and committed_target are set and the result is true. Too long: error
// is set, nothing else changes, false. No target or no paths: false, no change.
bool write_selection_paths(const std::vector<std::filesystem::path>& paths);
// name with the first expected extension appended unless it already has one of them.
std::string ensure_ext(const std::string& name);

}  // namespace picker_internal

}  // namespace lumra_gui
