// Small widgets shared by the property windows, the file picker and the
// modal dialogs: the comment byte filter, property-table row labels, the
// reference-key row, a titled separator, tooltips of cut texts and the
// confirmation button rows.
// None of them keeps state; all run on the UI thread inside a window.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "imgui_ext/cut_text.h"

namespace lumra_gui {

// The error colour of texts, labels and frames, and the fill of a field marked in error.
inline const ImVec4 kErrorText(1.0f, 0.35f, 0.25f, 1.0f);
inline const ImVec4 kMarkedFieldBg(0.45f, 0.12f, 0.10f, 0.90f);

// ---------------------------------------------------------------- comment byte filter

// User data of comment_char_filter; the caller builds it afresh for each
// drawing of the comment field.
struct CommentFilterData {
  int capacity = 0;   // buffer size in bytes, terminating NUL included
  int used = 0;       // comment length in bytes when the field is drawn
  int sel_len = -1;   // bytes of the selection that typed text replaces; -1 = not measured yet
  int added = 0;      // bytes accepted during this drawing
  void (*on_reject)(void* ctx, const char* message) = nullptr;  // may be null
  void* ctx = nullptr;
};

// Input-text callback for ImGuiInputTextFlags_CallbackCharFilter with a
// CommentFilterData as user data. Returns 1 (and zeroes the character) when the
// character's UTF-8 bytes no longer fit, reporting it through on_reject; 0 keeps it.
// Events other than the character filter are ignored (returns 0).
int comment_char_filter(ImGuiInputTextCallbackData* data);

// The message a rejected comment character reports, whatever the capacity.
inline constexpr const char* kCommentRejectMessage = "comment 超过 2047 字节上限，已拒绝输入";

// ---------------------------------------------------------------- property rows

// Each starts a new row of the caller's two-column (label, value) table: the
// label in column 0, then column 1 current with the next item's width set.
void prop_label(const char* label);
void prop_label_err(const char* label, bool error);
// Leaves room for a button of button_w pixels (plus item spacing) on the same line.
void prop_label_with_button(const char* label, float button_w);
void prop_label_with_button_err(const char* label, float button_w, bool error);

// A property row holding a reference key: input `id` on buf (read-only when
// asked) and a trailing button, on the next line when the cell leaves the key
// too little room; hovering a key shows it whole. On a non-empty buffer a left click on the input
// sets *clicked, a double-click sets *dblclicked (either flag may be null; given
// flags are set false first). Returns true when the button was pressed.
bool draw_ref_picker_row(const char* label, const char* id, char* buf, size_t size,
                         const char* button_label, bool read_only, bool error,
                         bool* clicked, bool* dblclicked);

// A separator with a title: a short line, the title, a line to the right edge;
// a cut title shows whole in a tooltip.
void separator_text(const char* title);

// ---------------------------------------------------------------- cut texts

// cut_text_tooltip (cut_text.h): a text shown in `room` pixels.
// The same for the last item, cut at the clip rectangle of its window or
// table cell; `text` is what the item shows.
void cut_item_tooltip(const char* text, const char* text_end = nullptr);
// A widget label (up to "##") of the last item, cut as above.
void cut_label_tooltip(const char* label);
// Unformatted text that shows whole in a tooltip when its cell cuts it.
void text_cut_tip(const char* text);

// ---------------------------------------------------------------- confirmation rows

struct ConfirmOkOpts {
  const char* ok_label = "OK";
  const char* cancel_label = "Cancel";
  bool ok_enabled = true;
  bool enter_confirms = true;
  bool keyboard = true;
  const char* disabled_tooltip = nullptr;  // shown over the disabled OK button; null: none
};

struct ConfirmYncOpts {
  const char* yes_label = "Yes";
  const char* no_label = "No";
  const char* cancel_label = "Cancel";
  bool yes_enabled = true;
  bool keyboard = true;
  const char* disabled_tooltip = nullptr;  // shown over the disabled yes button; null: none
};

// OK and Cancel on one line. 0 nothing, 1 OK, 2 cancel. With `keyboard`,
// Escape gives 2 whatever the buttons did; else Enter or keypad Enter gives 1
// when enter_confirms and ok_enabled. Keys count also while a text field is active.
int draw_confirm_ok_cancel(const ConfirmOkOpts& opts);

// Yes, No and Cancel on one line. 0 nothing, 1 yes, 2 no, 3 cancel. With
// `keyboard`, Escape gives 3; Y (when yes_enabled) and N answer only while no
// text field wants the keyboard.
int draw_confirm_ync(const ConfirmYncOpts& opts);

}  // namespace lumra_gui
