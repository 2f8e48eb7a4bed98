// Shared widgets.
//
// Index:
//   comment byte filter
//   property rows (prop_label family, draw_ref_picker_row)
//   titled separator
//   cut texts (whole in a tooltip)
//   confirmation rows (OK/Cancel, Yes/No/Cancel)
#include "ui_widgets.h"

#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace lumra_gui {

namespace {

constexpr float kMinKeyFieldEms = 8.0f;  // narrowest key field beside its button, in font sizes

bool key_pressed_once(int user_key_index) { return ImGui::IsKeyPressed(user_key_index, false); }

bool enter_pressed() {
  return key_pressed_once(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         key_pressed_once(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

bool escape_pressed() { return key_pressed_once(ImGui::GetKeyIndex(ImGuiKey_Escape)); }

// Ctrl, Alt or Super held: a letter pressed with it belongs to a shortcut.
bool command_modifier_held() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl || io.KeyAlt || io.KeySuper;
}

// The first button of a confirmation row, disabled unless enabled, with the
// tooltip over it while disabled.
bool first_button(const char* label, bool enabled, const char* disabled_tooltip) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::EndDisabled();
  if (!enabled && disabled_tooltip && hovered) ImGui::SetTooltip("%s", disabled_tooltip);
  return pressed;
}

// Bytes of the selection of the text input being typed into; 0 without one.
// The character-filter event of this UI library leaves the selection fields of
// the callback data unset, so the selection is read from the input's own state.
int active_selection_bytes(const ImGuiInputTextCallbackData* data) {
  if (data->SelectionStart != data->SelectionEnd) return std::abs(data->SelectionEnd - data->SelectionStart);
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return 0;
  const ImGuiInputTextState& st = g->InputTextState;
  if (st.ID == 0 || st.ID != g->ActiveId || !st.HasSelection()) return 0;
  int lo = ImMin(st.Stb.select_start, st.Stb.select_end);
  int hi = ImMax(st.Stb.select_start, st.Stb.select_end);
  lo = ImClamp(lo, 0, st.CurLenW);
  hi = ImClamp(hi, 0, st.CurLenW);
  return ImTextCountUtf8BytesFromStr(st.TextW.Data + lo, st.TextW.Data + hi);
}

void label_cell(const char* label, bool error) {
  ImGui::TableNextRow(0, 0.0f);
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  if (error) ImGui::PushStyleColor(ImGuiCol_Text, kErrorText);
  text_cut_tip(label);
  if (error) ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
}

}  // namespace

// ---------------------------------------------------------------- comment byte filter

int comment_char_filter(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter) return 0;
  auto* d = static_cast<CommentFilterData*>(data->UserData);
  if (!d) return 0;
  const unsigned c = data->EventChar;
  const int n = c < 0x80 ? 1 : (c <= 0x7FF ? 2 : 3);
  if (d->sel_len < 0) d->sel_len = active_selection_bytes(data);
  const int room = d->capacity - 1 - d->used + d->sel_len - d->added;
  if (n > room) {
    data->EventChar = 0;
    if (d->on_reject) d->on_reject(d->ctx, kCommentRejectMessage);
    return 1;
  }
  d->added += n;
  return 0;
}

// ---------------------------------------------------------------- property rows

void prop_label(const char* label) { prop_label_err(label, false); }

void prop_label_err(const char* label, bool error) {
  label_cell(label, error);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void prop_label_with_button(const char* label, float button_w) {
  prop_label_with_button_err(label, button_w, false);
}

void prop_label_with_button_err(const char* label, float button_w, bool error) {
  label_cell(label, error);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - button_w - ImGui::GetStyle().ItemSpacing.x);
}

bool draw_ref_picker_row(const char* label, const char* id, char* buf, size_t size,
                         const char* button_label, bool read_only, bool error,
                         bool* clicked, bool* dblclicked) {
  if (clicked) *clicked = false;
  if (dblclicked) *dblclicked = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = ImGui::CalcTextSize(button_label, nullptr, true).x + 2.0f * style.FramePadding.x;
  label_cell(label, error);
  // A cell too narrow for a readable key beside the button puts the button below.
  const float room = ImGui::GetContentRegionAvail().x - w - style.ItemSpacing.x;
  const bool beside = room >= kMinKeyFieldEms * ImGui::GetFontSize();
  ImGui::SetNextItemWidth(beside ? room : -FLT_MIN);

  if (error) ImGui::PushStyleColor(ImGuiCol_FrameBg, kMarkedFieldBg);
  ImGui::InputText(id, buf, size, read_only ? ImGuiInputTextFlags_ReadOnly : 0);
  if (buf && buf[0] != '\0') {
    const bool hovered = ImGui::IsItemHovered();
    if (dblclicked && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      *dblclicked = true;
    } else if (clicked && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      *clicked = true;
    }
    if (hovered) ImGui::SetTooltip("%s\n单击预览 / 双击固定（不切换属性页）", buf);
  }
  if (error) ImGui::PopStyleColor();

  if (beside) ImGui::SameLine();
  return ImGui::Button(button_label);
}

// ---------------------------------------------------------------- titled separator

void separator_text(const char* title) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(title, nullptr, true);
  const float lead = 2.0f * style.ItemSpacing.x;
  const float gap = style.ItemSpacing.x;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImMax(ImGui::GetContentRegionAvail().x, lead + gap + text_size.x);
  const float height = text_size.y + style.FramePadding.y;
  ImGui::Dummy(ImVec2(width, height));
  cut_label_tooltip(title);
  if (!ImGui::IsItemVisible()) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 line_col = ImGui::GetColorU32(ImGuiCol_Separator);
  const float mid_y = IM_FLOOR(pos.y + height * 0.5f) + 0.5f;
  const float text_x = pos.x + lead + gap;
  dl->AddLine(ImVec2(pos.x, mid_y), ImVec2(pos.x + lead, mid_y), line_col);
  dl->AddText(ImVec2(text_x, pos.y + style.FramePadding.y * 0.5f), ImGui::GetColorU32(ImGuiCol_Text), title,
              ImGui::FindRenderedTextEnd(title));
  const float right_start = text_x + text_size.x + gap;
  if (right_start < pos.x + width)
    dl->AddLine(ImVec2(right_start, mid_y), ImVec2(pos.x + width, mid_y), line_col);
}

// ---------------------------------------------------------------- cut texts

void cut_item_tooltip(const char* text, const char* text_end) {
  // Measured only while hovered: every cut label of a table passes here each frame.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  const float over = ImGui::GetItemRectMax().x - w->ClipRect.Max.x;
  if (over < 0.5f) return;
  if (!text_end) text_end = text + std::strlen(text);
  cut_text_tooltip(true, text, text_end, ImGui::CalcTextSize(text, text_end).x - over);
}

void cut_label_tooltip(const char* label) { cut_item_tooltip(label, ImGui::FindRenderedTextEnd(label)); }

void text_cut_tip(const char* text) {
  ImGui::TextUnformatted(text);
  cut_item_tooltip(text);
}

// ---------------------------------------------------------------- confirmation rows

int draw_confirm_ok_cancel(const ConfirmOkOpts& opts) {
  const bool ok = first_button(opts.ok_label, opts.ok_enabled, opts.disabled_tooltip);
  ImGui::SameLine();
  const bool cancel = ImGui::Button(opts.cancel_label);

  int result = cancel ? 2 : (ok ? 1 : 0);
  if (opts.keyboard) {
    if (escape_pressed())
      result = 2;
    else if (opts.enter_confirms && opts.ok_enabled && enter_pressed())
      result = 1;
  }
  return result;
}

int draw_confirm_ync(const ConfirmYncOpts& opts) {
  const bool yes = first_button(opts.yes_label, opts.yes_enabled, opts.disabled_tooltip);
  ImGui::SameLine();
  const bool no = ImGui::Button(opts.no_label);
  ImGui::SameLine();
  const bool cancel = ImGui::Button(opts.cancel_label);

  int result = cancel ? 3 : (no ? 2 : (yes ? 1 : 0));
  if (opts.keyboard) {
    if (escape_pressed()) {
      result = 3;
    } else if (!ImGui::GetIO().WantTextInput && !command_modifier_held()) {
      // N has no ImGui key in this version: both letters go through the GLFW key indices.
      if (opts.yes_enabled && key_pressed_once(GLFW_KEY_Y))
        result = 1;
      else if (key_pressed_once(GLFW_KEY_N))
        result = 2;
    }
  }
  return result;
}

}  // namespace lumra_gui
