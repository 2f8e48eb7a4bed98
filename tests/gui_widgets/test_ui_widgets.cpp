// Comment byte filter on a real multi-line field, the confirmation rows with
// their keys and buttons, and the reference-key row.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ui_widgets.h"
#include "widgets_test_support.h"

using namespace lumra_gui;

namespace {

// Builds n copies of s, so the result has n times the bytes of s: Repeat("a", 2045) is 2045 bytes
// long. A zero or negative n gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kZhong = "\xE4\xB8\xAD";  // U+4E2D, 3 bytes
const std::string kWen = "\xE6\x96\x87";    // U+6587, 3 bytes
const std::string kE = "\xC3\xA9";          // U+00E9, 2 bytes

// ---------------------------------------------------------------- comment byte filter

struct CommentCase {
  // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
  // underscores and wants no duplicates within a table. The name fields of the other case structs
  // here follow the same rule.
  const char* name;
  std::string initial;
  int select_chars;  // characters selected backwards from the end before typing
  std::vector<ImWchar> typed;  // all typed within one drawing
  // False leaves on_reject null: an overflowing character is still dropped, but nothing is
  // recorded, so such a row expects 0 rejects.
  bool reporter;
  std::string expected;
  // Calls of on_reject counted over the whole test, the clicks and key taps before the typing
  // included.
  int rejects;
};

// GoogleTest finds this overload through the argument's type, so it has to stay in the namespace
// of CommentCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }

class CommentFilterTest : public wt::UiTest, public ::testing::WithParamInterface<CommentCase> {};

// Matches the on_reject callback. ctx must point to a std::vector<std::string>; the message is
// copied into it, so the pointer need not outlive the call.
void RecordReject(void* ctx, const char* message) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(message);
}

// Puts the caret at the end, selects backwards, then queues several characters for one frame.
// Within that frame the filter cannot learn from the buffer what it has just accepted, so the
// budget holds only if accepted bytes and the replaced selection are tracked across its calls.
TEST_P(CommentFilterTest, KeepsTheCommentWithinItsByteBudget) {
  const CommentCase& c = GetParam();
  // Keeps the memcpy inside the buffer and leaves at least one of the zero bytes as terminator,
  // which strlen and the final comparison rely on.
  ASSERT_LT(c.initial.size(), 2048u);
  char buf[2048] = {};
  std::memcpy(buf, c.initial.data(), c.initial.size());
  std::vector<std::string> rejects;
  ImRect field;
  auto body = [&] {
    // Rebuilt on each drawing, so no counter carries over from one frame to the next. It lives on
    // the stack, which is enough because ImGui runs the callback inside the InputTextMultiline
    // call.
    CommentFilterData d;
    d.capacity = 2048;
    // Measured before the widget runs, so characters typed in one frame start from the same
    // figure: with 2046 bytes present, both x and y see used = 2046.
    d.used = static_cast<int>(std::strlen(buf));
    d.sel_len = -1;
    d.added = 0;
    d.on_reject = c.reporter ? RecordReject : nullptr;
    d.ctx = &rejects;
    // The size given to ImGui and d.capacity have to agree. Both are 2048, which leaves 2047 bytes
    // of text and one terminator.
    ImGui::InputTextMultiline("##comment", buf, sizeof buf, ImVec2(600, 200),
                              ImGuiInputTextFlags_CallbackCharFilter, comment_char_filter, &d);
    field = wt::LastItemRect();
  };
  // The click needs the field's rectangle, which is not known until the field has been drawn once.
  Frame(body);
  Click(wt::Center(field), body);
  // Ctrl+End takes the caret to the end of the text, wherever the click had put it, so that the
  // selection below starts from there.
  Tap(GLFW_KEY_END, body, /*ctrl=*/true);
  // Shift+Left moves by characters, not bytes: one tap selects the whole three-byte kWen.
  for (int i = 0; i < c.select_chars; ++i) Tap(GLFW_KEY_LEFT, body, false, /*shift=*/true);
  // Queued without drawing in between, so the next frame hands the whole batch to the filter.
  for (ImWchar ch : c.typed) ImGui::GetIO().AddInputCharacter(ch);
  Frame(body);
  Frame(body);

  EXPECT_EQ(std::string(buf), c.expected);
  EXPECT_EQ(static_cast<int>(rejects.size()), c.rejects);
  // The list is empty in rows without a refusal or a reporter, and then nothing is compared here.
  for (const std::string& m : rejects) EXPECT_EQ(m, "comment 超过 2047 字节上限，已拒绝输入");
}

// The limit is 2047 bytes. From 2045, a three-byte character would make 2048 and is refused, yet
// the x after it still fits; a two-byte one lands exactly on 2047. In the selection rows the text
// is full at 2044 + 3, but the selected 3 bytes are freed once: one Chinese character or x, y and
// z fill them again, and the next character is refused. Crediting the selection for each character
// would let too much in.
INSTANTIATE_TEST_SUITE_P(
    Table, CommentFilterTest,
    ::testing::Values(
        CommentCase{"ascii_fills_last_byte", Repeat("a", 2046), 0, {'x', 'y'}, true, Repeat("a", 2046) + "x", 1},
        CommentCase{"chinese_needs_three", Repeat("a", 2045), 0, {0x4E2D, 'x'}, true, Repeat("a", 2045) + "x", 1},
        CommentCase{"two_byte_fits_exactly", Repeat("a", 2045), 0, {0x00E9}, true, Repeat("a", 2045) + kE, 0},
        CommentCase{"two_byte_one_short", Repeat("a", 2046), 0, {0x00E9}, true, Repeat("a", 2046), 1},
        CommentCase{"selection_replaced_by_chinese", Repeat("a", 2044) + kWen, 1, {0x4E2D, 0x4E2D}, true,
                    Repeat("a", 2044) + kZhong, 1},
        CommentCase{"selection_credited_once", Repeat("a", 2044) + kWen, 1, {'x', 'y', 'z', 'w'}, true,
                    Repeat("a", 2044) + "xyz", 1},
        CommentCase{"no_reporter_drops_silently", Repeat("a", 2047), 0, {'x'}, false, Repeat("a", 2047), 0},
        CommentCase{"room_left_accepts_all", "abc", 0, {0x4E2D, 'x'}, true, "abc" + kZhong + "x", 0}),
    [](const ::testing::TestParamInfo<CommentCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- confirmation rows: keys

struct OkKeyCase {
  const char* name;
  bool ok_enabled, enter_confirms, keyboard, text_active;
  // A GLFW key code, used by Tap as the index into ImGui's KeysDown.
  int key;
  // Result on the frame of the press: 1 for OK, 2 for Cancel, 0 for no answer.
  int expected;
};

void PrintTo(const OkKeyCase& c, std::ostream* os) { *os << c.name; }

class ConfirmOkKeysTest : public wt::UiTest, public ::testing::WithParamInterface<OkKeyCase> {};

// The body stores one result per drawing. Tap draws twice, so after the setup results are cleared,
// index 0 is the press and index 1 the release, which must not answer again.
TEST_P(ConfirmOkKeysTest, AnswersKeysOnTheFrameOfThePress) {
  const OkKeyCase& c = GetParam();
  char text[64] = "edit";
  ImRect input;
  std::vector<int> results;
  auto body = [&] {
    // Drawn before the row on purpose of order: ImGui ends editing inside this call on Enter or
    // Escape, so the row runs when the field has already let go of the keyboard, and must still
    // answer in that frame.
    ImGui::InputText("##field", text, sizeof text);
    input = wt::LastItemRect();
    ConfirmOkOpts o;
    o.ok_label = "OK";
    o.cancel_label = "Cancel";
    o.ok_enabled = c.ok_enabled;
    o.enter_confirms = c.enter_confirms;
    o.keyboard = c.keyboard;
    results.push_back(draw_confirm_ok_cancel(o));
  };
  Frame(body);
  if (c.text_active) {
    Click(wt::Center(input), body);
    // ImGui updates WantTextInput at the start of the frame after the field became active. Click
    // draws a release frame after the press, so the flag is up to date here.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  }
  results.clear();
  Tap(c.key, body);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], c.expected) << "frame of the press";
  EXPECT_EQ(results[1], 0) << "frame of the release";
}

// A disabled OK blocks Enter but not Escape, which still gives 2. Turning enter_confirms off
// silences Enter, turning keyboard off silences both keys, and an active text field silences
// neither.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmOkKeysTest,
    ::testing::Values(OkKeyCase{"enter", true, true, true, false, GLFW_KEY_ENTER, 1},
                      OkKeyCase{"keypad_enter", true, true, true, false, GLFW_KEY_KP_ENTER, 1},
                      OkKeyCase{"escape", true, true, true, false, GLFW_KEY_ESCAPE, 2},
                      OkKeyCase{"enter_ok_disabled", false, true, true, false, GLFW_KEY_ENTER, 0},
                      OkKeyCase{"escape_ok_disabled", false, true, true, false, GLFW_KEY_ESCAPE, 2},
                      OkKeyCase{"enter_not_confirming", true, false, true, false, GLFW_KEY_ENTER, 0},
                      OkKeyCase{"escape_keyboard_off", true, true, false, false, GLFW_KEY_ESCAPE, 0},
                      OkKeyCase{"enter_keyboard_off", true, true, false, false, GLFW_KEY_ENTER, 0},
                      OkKeyCase{"enter_in_text_field", true, true, true, true, GLFW_KEY_ENTER, 1},
                      OkKeyCase{"escape_in_text_field", true, true, true, true, GLFW_KEY_ESCAPE, 2},
                      OkKeyCase{"other_key", true, true, true, false, GLFW_KEY_Y, 0}),
    [](const ::testing::TestParamInfo<OkKeyCase>& i) { return std::string(i.param.name); });

// Separate bits, so they can be joined: kCtrl | kShift is 3, and each test with & picks one out
// again.
enum Mod { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct YncKeyCase {
  const char* name;
  bool yes_enabled, keyboard, text_active;
  int key;
  // 1 for yes, 2 for no, 3 for cancel, 0 for no answer.
  int expected;
  // Kept last with a default, so rows without modifiers can leave it out.
  int mods = 0;  // Mod bits held with the key
};

void PrintTo(const YncKeyCase& c, std::ostream* os) { *os << c.name; }

class ConfirmYncKeysTest : public wt::UiTest, public ::testing::WithParamInterface<YncKeyCase> {};

// Same two-frame scheme as the OK/Cancel test, with modifiers held through both the press and the
// release.
TEST_P(ConfirmYncKeysTest, AnswersKeysOnTheFrameOfThePress) {
  const YncKeyCase& c = GetParam();
  char text[64] = "edit";
  ImRect input;
  std::vector<int> results;
  auto body = [&] {
    ImGui::InputText("##field", text, sizeof text);
    input = wt::LastItemRect();
    ConfirmYncOpts o;
    o.yes_label = "Save";
    o.no_label = "Don't save";
    o.cancel_label = "Cancel";
    o.yes_enabled = c.yes_enabled;
    o.keyboard = c.keyboard;
    results.push_back(draw_confirm_ync(o));
  };
  Frame(body);
  if (c.text_active) {
    Click(wt::Center(input), body);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  }
  results.clear();
  ImGuiIO& io = ImGui::GetIO();
  // Tap has parameters for Ctrl and Shift alone and leaves Alt and Super as they are, so these two
  // are set before it and cleared after it.
  io.KeyAlt = (c.mods & kAlt) != 0;
  io.KeySuper = (c.mods & kSuper) != 0;
  Tap(c.key, body, (c.mods & kCtrl) != 0, (c.mods & kShift) != 0);
  io.KeyAlt = io.KeySuper = false;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], c.expected) << "frame of the press";
  EXPECT_EQ(results[1], 0) << "frame of the release";
}

// With a text field active, Y and N are text and give 0, while Escape still gives 3. A disabled
// yes silences Y but not N. In ctrl_shift_n the added Shift does not turn the shortcut back into
// an answer.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmYncKeysTest,
    ::testing::Values(YncKeyCase{"y", true, true, false, GLFW_KEY_Y, 1},
                      YncKeyCase{"y_yes_disabled", false, true, false, GLFW_KEY_Y, 0},
                      YncKeyCase{"n", true, true, false, GLFW_KEY_N, 2},
                      YncKeyCase{"n_yes_disabled", false, true, false, GLFW_KEY_N, 2},
                      YncKeyCase{"escape", true, true, false, GLFW_KEY_ESCAPE, 3},
                      YncKeyCase{"y_in_text_field", true, true, true, GLFW_KEY_Y, 0},
                      YncKeyCase{"n_in_text_field", true, true, true, GLFW_KEY_N, 0},
                      YncKeyCase{"escape_in_text_field", true, true, true, GLFW_KEY_ESCAPE, 3},
                      YncKeyCase{"escape_keyboard_off", true, false, false, GLFW_KEY_ESCAPE, 0},
                      YncKeyCase{"y_keyboard_off", true, false, false, GLFW_KEY_Y, 0},
                      YncKeyCase{"enter_is_no_answer", true, true, false, GLFW_KEY_ENTER, 0},
                      // A letter with Ctrl, Alt or Super is a shortcut, not an answer; Shift changes nothing.
                      YncKeyCase{"ctrl_n", true, true, false, GLFW_KEY_N, 0, kCtrl},
                      YncKeyCase{"ctrl_y", true, true, false, GLFW_KEY_Y, 0, kCtrl},
                      YncKeyCase{"alt_n", true, true, false, GLFW_KEY_N, 0, kAlt},
                      YncKeyCase{"super_y", true, true, false, GLFW_KEY_Y, 0, kSuper},
                      YncKeyCase{"ctrl_shift_n", true, true, false, GLFW_KEY_N, 0, kCtrl | kShift},
                      YncKeyCase{"shift_n", true, true, false, GLFW_KEY_N, 2, kShift},
                      YncKeyCase{"shift_y", true, true, false, GLFW_KEY_Y, 1, kShift},
                      YncKeyCase{"ctrl_escape", true, true, false, GLFW_KEY_ESCAPE, 3, kCtrl}),
    [](const ::testing::TestParamInfo<YncKeyCase>& i) { return std::string(i.param.name); });

class ConfirmRowTest : public wt::UiTest {};

// Draws both rows in the same frames with default options. They read the same key press, so one
// row answering must not take it from the other, and ImGui's key repeat must not produce further
// answers.
TEST_F(ConfirmRowTest, HeldEscapeAnswersOnce) {
  std::vector<int> results;
  auto body = [&] {
    ConfirmOkOpts o;
    results.push_back(draw_confirm_ok_cancel(o));
    ConfirmYncOpts y;
    results.push_back(draw_confirm_ync(y));
  };
  Frame(body);
  results.clear();
  // Set directly because Tap would release the key after one frame.
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = true;
  for (int i = 0; i < 60; ++i) Frame(body);  // a second, past the key repeat delay
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = false;
  std::vector<int> answers;
  for (int r : results)
    if (r) answers.push_back(r);
  // One answer from each row, in drawing order: 2 from OK/Cancel, then 3 from Yes/No/Cancel. A
  // repeat would make the list longer.
  EXPECT_EQ(answers, (std::vector<int>{2, 3}));
}

// ---------------------------------------------------------------- confirmation rows: buttons

struct ButtonCase {
  const char* name;
  // Applied to both rows: OK in the first, yes in the second.
  bool first_enabled;
  int button;  // index of the button clicked, left to right
  int expected_ok;   // OK/Cancel row (two buttons; index 2 unused)
  int expected_ync;  // Yes/No/Cancel row
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class ConfirmButtonsTest : public wt::UiTest, public ::testing::WithParamInterface<ButtonCase> {};

// The n-th button of a row of labelled buttons starting at p.
ImVec2 RowButton(ImVec2 p, const std::vector<const char*>& labels, int n) {
  // Skips n labels and n gaps, then goes half a button further: for n = 2, two widths plus two
  // spacings plus half the third width. n must be a valid index into labels, and a frame must have
  // been drawn so that ImGui has a font to measure with.
  float x = p.x;
  for (int i = 0; i < n; ++i) x += wt::ButtonWidth(labels[i]) + ImGui::GetStyle().ItemSpacing.x;
  return ImVec2(x + wt::ButtonWidth(labels[n]) * 0.5f, p.y + ImGui::GetFrameHeight() * 0.5f);
}

// Only non-zero results are stored, so the hover, press and release frames of one click leave a
// single entry. Both rows are drawn throughout, which also shows that a click in one gives no
// answer in the other.
TEST_P(ConfirmButtonsTest, ClickedButtonGivesItsAnswerOnce) {
  const ButtonCase& c = GetParam();
  ImVec2 ok_row, ync_row;
  std::vector<int> ok_results, ync_results;
  auto body = [&] {
    ConfirmOkOpts o;
    o.ok_label = "OK";
    o.cancel_label = "Cancel";
    o.ok_enabled = c.first_enabled;
    // Taken just before the row is drawn: this is the top left corner of its first button.
    ok_row = ImGui::GetCursorScreenPos();
    if (int r = draw_confirm_ok_cancel(o)) ok_results.push_back(r);
    ConfirmYncOpts y;
    y.yes_label = "Save";
    y.no_label = "Discard";
    y.cancel_label = "Back";
    y.yes_enabled = c.first_enabled;
    ync_row = ImGui::GetCursorScreenPos();
    if (int r = draw_confirm_ync(y)) ync_results.push_back(r);
  };
  Frame(body);
  // The OK row has no third button, and index 2 would read past the two labels. The labels here
  // must equal those in the body, since the click position is computed from their widths.
  if (c.button < 2) Click(RowButton(ok_row, {"OK", "Cancel"}, c.button), body);
  Click(RowButton(ync_row, {"Save", "Discard", "Back"}, c.button), body);
  // Braces around one int make a one-element list, not a list of that length, so 2 becomes {2} and
  // 0 becomes the empty list.
  EXPECT_EQ(ok_results, c.expected_ok ? std::vector<int>{c.expected_ok} : std::vector<int>{});
  EXPECT_EQ(ync_results, c.expected_ync ? std::vector<int>{c.expected_ync} : std::vector<int>{});
}

// The second button is sought at the same place whether or not the first is enabled, so a disabled
// button has to keep its width.
INSTANTIATE_TEST_SUITE_P(Table, ConfirmButtonsTest,
                         ::testing::Values(ButtonCase{"first", true, 0, 1, 1},
                                           ButtonCase{"first_disabled", false, 0, 0, 0},
                                           ButtonCase{"second", true, 1, 2, 2},
                                           ButtonCase{"second_with_first_disabled", false, 1, 2, 2},
                                           ButtonCase{"third", true, 2, 0, 3}),
                         [](const ::testing::TestParamInfo<ButtonCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- reference-key row

enum class RefAction { Hover, Click, DoubleClick, Button };

struct RefCase {
  const char* name;
  const char* text;
  RefAction action;
  // The three events expected at some point in the action, and whether a tooltip was open in at
  // least one frame.
  bool clicked, dblclicked, pressed, tooltip;
};

void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class RefPickerRowTest : public wt::UiTest, public ::testing::WithParamInterface<RefCase> {};

// Gathers the row's outputs over the frames of one mouse action and compares them as a sequence,
// so an event reported twice fails as well as a missing one.
TEST_P(RefPickerRowTest, ReportsClicksOnlyOnAKey) {
  const RefCase& c = GetParam();
  char buf[512] = {};
  // Copies at most 511 bytes; the last byte stays zero from the initialisation, so the text is
  // terminated even when cut.
  std::strncpy(buf, c.text, sizeof buf - 1);
  ImRect button;
  std::vector<std::string> events;  // in frame order
  bool tooltip = false;
  auto body = [&] {
    // A failed ASSERT leaves just this lambda, not the test; Frame then still ends the window and
    // renders.
    ASSERT_TRUE(ImGui::BeginTable("props", 2));
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 168);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    bool clicked = true, dbl = true;  // stale values from the caller are cleared
    const bool pressed = draw_ref_picker_row("host $ref", "##host", buf, sizeof buf, "选 host…", true, false,
                                             &clicked, &dbl);
    // Correct as long as the button is the last item the row draws.
    button = wt::LastItemRect();
    ImGui::EndTable();
    if (clicked) events.push_back("click");
    if (dbl) events.push_back("dbl");
    if (pressed) events.push_back("button");
    // Looked up after the row in the same frame, when ImGui has marked the tooltip window active
    // if it was opened. The flag is sticky, so one frame is enough.
    if (ImGuiWindow* t = wt::WindowByPrefix("##Tooltip")) tooltip = tooltip || t->Active;
  };
  Frame(body);
  Frame(body);
  // The text field lies left of the button: step back over the item spacing and 30 pixels into the
  // field, at the button's mid height.
  const ImVec2 field(button.Min.x - ImGui::GetStyle().ItemSpacing.x - 30, wt::Center(button).y);
  switch (c.action) {
    case RefAction::Hover:
      Mouse(field, false);
      Frame(body);
      Frame(body);
      break;
    case RefAction::Click: Click(field, body); break;
    case RefAction::DoubleClick: DoubleClick(field, body); break;
    case RefAction::Button: Click(wt::Center(button), body); break;
  }
  // Filled in the same order as the body pushes. For a double click this gives click, dbl; a
  // second click reported with the second press would break the match.
  std::vector<std::string> expected;
  if (c.clicked) expected.push_back("click");
  if (c.dblclicked) expected.push_back("dbl");
  if (c.pressed) expected.push_back("button");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(tooltip, c.tooltip);
}

// Clicking a key also hovers it, so a tooltip is expected there too. In the button rows the
// pointer never passes over the field, so none appears even with a key present.
INSTANTIATE_TEST_SUITE_P(
    Table, RefPickerRowTest,
    ::testing::Values(RefCase{"hover_key", "glass/bk7", RefAction::Hover, false, false, false, true},
                      RefCase{"hover_empty", "", RefAction::Hover, false, false, false, false},
                      RefCase{"click_key", "glass/bk7", RefAction::Click, true, false, false, true},
                      RefCase{"click_empty", "", RefAction::Click, false, false, false, false},
                      // The press that starts a double click reports a click first.
                      RefCase{"double_click_key", "glass/bk7", RefAction::DoubleClick, true, true, false, true},
                      RefCase{"double_click_empty", "", RefAction::DoubleClick, false, false, false, false},
                      RefCase{"button_empty", "", RefAction::Button, false, false, true, false},
                      RefCase{"button_key", "glass/bk7", RefAction::Button, false, false, true, false}),
    [](const ::testing::TestParamInfo<RefCase>& i) { return std::string(i.param.name); });

}  // namespace
