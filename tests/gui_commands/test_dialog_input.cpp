// The dialogs against the input queue, frame by frame as the program runs
// them (the queue's share into ImGui, the openers, the dialogs, the swap), on
// a clock of the test's own: each opener's session call and the frame that
// first draws a dialog can be made slow. A key or click made before the frame that first showed
// a dialog was on the screen never reaches that dialog, and one made after it
// does (each row once without and once with such a live key).
#include <algorithm>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "input_replay.h"

using lumra_gui::FrameInput;
using lumra_gui::InputEvent;
using lumra_gui::InputReplay;
using lumra_gui::ShownFrame;

namespace {

double g_now = 0;
double test_clock() { return g_now; }

// "k+N" / "k-N" a key's press and release (N, S, C ctrl, F5, ENTER, ESC),
// "b+" / "b-" the left button (on a leaf; "b+!" on the prompt's second
// button), "x" the close request; "#ms" when it was made, or "@n+ms" that
// long after the n-th change of the dialogs on the screen (1: the first
// dialog shown, 2: it gone, 3: the next one shown...).
struct Made {
  InputEvent e;
  int after_change = 0;
  double ms = 0;
  bool on_dialog = false;
};

// The centre of the second button of the dialog on top (the prompt's Don't save).
void second_button(float& x, float& y) {
  const ImGuiWindow* w = GImGui->OpenPopupStack.back().Window;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float first = ImGui::CalcTextSize("Save").x + 2 * st.FramePadding.x;
  x = w->Pos.x + st.WindowPadding.x + first + st.ItemSpacing.x + st.FramePadding.x + 4;
  // Below the title bar and the line of text.
  y = w->Pos.y + w->TitleBarHeight() + st.WindowPadding.y + ImGui::GetTextLineHeightWithSpacing() +
      ImGui::GetFrameHeight() / 2;
}

Made made(std::string s) {
  Made m;
  if (const size_t bang = s.find('!'); bang != std::string::npos) {
    m.on_dialog = true;
    s.erase(bang, 1);
  }
  if (const size_t at = s.find('@'); at != std::string::npos) {
    m.after_change = std::stoi(s.substr(at + 1));
    m.ms = std::stod(s.substr(s.find('+', at) + 1));
    s = s.substr(0, at);
  } else if (const size_t hash = s.find('#'); hash != std::string::npos) {
    m.ms = std::stod(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  InputEvent& e = m.e;
  if (s[0] == 'x') {
    e.kind = InputEvent::Close;
  } else if (s[0] == 'b') {
    e.kind = InputEvent::Button;
    e.action = s[1] == '+' ? GLFW_PRESS : GLFW_RELEASE;
    e.x = 50;
    e.y = 108;
  } else {
    e.kind = InputEvent::Key;
    e.action = s[1] == '+' ? GLFW_PRESS : GLFW_RELEASE;
    const std::string k = s.substr(2);
    e.code = k == "N"       ? GLFW_KEY_N
             : k == "S"     ? GLFW_KEY_S
             : k == "C"     ? GLFW_KEY_LEFT_CONTROL
             : k == "F5"    ? GLFW_KEY_F5
             : k == "ENTER" ? GLFW_KEY_ENTER
                            : GLFW_KEY_ESCAPE;
  }
  return m;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Row {
  const char* what;
  void (*setup)(cmd::World&);
  std::vector<std::string> events;
  std::vector<std::string> live;  // the control: keys made once the dialog was shown
  double call_ms;                 // the opener's session call takes this long
  double slow_ms;                 // and each frame that first draws a dialog, before its swap
  const char* want;               // without the live keys
  const char* want_live;
};

double at(const Made& m, const std::vector<double>& changes) {
  if (m.after_change == 0) return m.ms / 1000;
  if (m.after_change > static_cast<int>(changes.size())) return 1e300;
  return changes[m.after_change - 1] + m.ms / 1000;
}

void slow_call(const Row& r) { g_now += r.call_ms / 1000; }

// The keys each frame gave and whether a dialog was open to take them
// ("N:d", "ENTER:w"), the session's unloads and whether a dialog is up at the end.
std::string run(cmd::World& w, const Row& r, bool live) {
  lumra_gui::App& app = w.app;
  r.setup(w);
  w.s.calls();
  cmd::HeadlessUi ui;
  InputReplay& q = app.input_queue;
  q.clock = test_clock;
  std::vector<Made> pending;
  for (const std::string& e : live ? with(r.events, r.live) : r.events) pending.push_back(made(e));
  std::vector<double> changes;  // when the dialogs on the screen changed
  std::vector<uint64_t> on_screen;
  std::string out;
  g_now = 0.05;
  for (int n = 0; n < 80; ++n) {
    // The poll: what was made by now reaches the queue, in its order.
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const Made& a, const Made& b) { return at(a, changes) < at(b, changes); });
    while (!pending.empty() && at(pending.front(), changes) <= g_now) {
      InputEvent e = pending.front().e;
      e.time = at(pending.front(), changes);
      if (pending.front().on_dialog) second_button(e.x, e.y);
      q.push(e);
      pending.erase(pending.begin());
    }
    const FrameInput in = q.next_frame();
    if (in.close && GImGui->OpenPopupStack.Size == 0) {
      slow_call(r);
      app.should_close_blocked();
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    lumra_gui::give_to_imgui(in, io);
    ImGui::NewFrame();
    lumra_gui::count_clicks(in, io);
    const bool dialog_up = GImGui->OpenPopupStack.Size > 0;
    for (const auto& [key, name] : {std::pair{GLFW_KEY_N, "N"}, {GLFW_KEY_ENTER, "ENTER"}, {GLFW_KEY_ESCAPE, "ESC"}})
      if (ImGui::IsKeyPressed(key, false)) out += std::string(out.empty() ? "" : " ") + name + (dialog_up ? ":d" : ":w");
    if (!dialog_up) {
      // The windows below the dialogs: the tree's leaf and the shortcuts.
      if (in.presses[0].given) {
        slow_call(r);
        if (io.MouseClickedCount[0] == 2) app.do_dblclick("material", "m2", true);
        else app.do_open("material", "m2", true);
      } else if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_S, false)) {
        slow_call(r);
        app.do_save_doc("d1");
      } else if (ImGui::IsKeyPressed(GLFW_KEY_F5, false)) {
        slow_call(r);
        app.do_refresh();
      }
    }
    g_now += 0.008;  // the windows below the dialogs
    app.draw_modals();
    ImGui::Render();
    // The dialogs drawn on the screen, as ImGui says (a popup is hidden in its first frame).
    std::vector<uint64_t> drawn;
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
      if (p.Window && p.Window->Active && !p.Window->Hidden) drawn.push_back(p.PopupId);
    // The frame that first draws a dialog is the slow one.
    const bool first = std::any_of(drawn.begin(), drawn.end(), [&](uint64_t p) {
      return std::find(on_screen.begin(), on_screen.end(), p) == on_screen.end();
    });
    g_now += (first ? r.slow_ms : 16) / 1000 - 0.008;
    ShownFrame f = lumra_gui::shown_frame(g_now);
    if (drawn != on_screen) changes.push_back(g_now);
    on_screen = drawn;
    q.shown(std::move(f));
    // The wait for the next frame's time, cut short by input as the window system's poll is.
    double next = g_now + 0.02;
    for (const Made& m : pending) next = std::min(next, std::max(g_now + 0.001, at(m, changes)));
    g_now = next;
  }
  const std::string calls = w.s.calls();
  size_t unloads = 0;
  for (size_t i = calls.find("unload_document"); i != std::string::npos; i = calls.find("unload_document", i + 1)) ++unloads;
  out += " unloads=" + std::to_string(unloads);
  const int row = lumra_gui::due_modal_row(app);
  out += row != lumra_gui::ModalNone && GImGui->OpenPopupStack.Size > 0 ? " up" : " gone";
  return out;
}

void switch_prompt(cmd::World& w) {
  w.dirty_material();
  w.s.reply("tree_click", {R"({"ok":true})"});
  w.s.reply("tree_dblclick", {R"({"ok":true})"});
}

void close_queue(cmd::World& w) { w.two_unsaved(); }

void refused_save(cmd::World& w) {
  w.dirty_material();
  w.app.doc_meta["d1"].kind = "material";
  w.s.reply("save_doc", {R"({"ok":false,"message":"changed elsewhere"})"});
}

void refused_refresh(cmd::World& w) { w.s.fail("refresh"); }

// A dialog raised before the first frame: on the screen before any input comes.
void prompt_up(cmd::World& w) {
  switch_prompt(w);
  w.app.do_open("material", "m2", true);
}

void error_up(cmd::World& w) { w.app.show_error("changed elsewhere"); }

TEST(DialogInput, NoInputMadeBeforeADialogWasOnTheScreenReachesIt) {
  const std::vector<std::string> click = {"b+#100", "b-#110"};
  const std::vector<std::string> n_key = {"k+N#210", "k-N#230"};
  const std::vector<std::string> live_n = {"k+N@1+5", "k-N@1+20"};
  const Row rows[] = {
      // The key 100 ms after the click, as xdotool makes it, while the prompt's first frame is drawn.
      {"a click on another leaf", switch_prompt, with(click, n_key), live_n, 0, 300, " unloads=0 up", "N:d unloads=1 gone"},
      {"a double-click", switch_prompt, {"b+#100", "b-#110", "b+#180", "b-#190", "k+N#270", "k-N#290"}, live_n, 0, 300,
       " unloads=0 up", "N:d unloads=1 gone"},
      {"a close request", close_queue, {"x#100", "k+N#200", "k-N#220"}, live_n, 0, 300, " unloads=0 up",
       "N:d unloads=1 up"},
      // The first prompt answered; a key made while it still showed is not the next one's.
      {"the answer to the previous prompt", close_queue, {"x#100", "k+N@1+5", "k-N@1+6", "k+N@1+7", "k-N@1+8"},
       {"k+N@3+5", "k-N@3+20"}, 0, 300, "N:d unloads=1 up", "N:d N:d unloads=2 gone"},
      // The prompt the answer raised holds the frames after that answer's: a key made once the
      // answer's frame was drawn, before the next prompt was, waits for it and then acts on nothing.
      // Answered by a click, whose release nothing follows: the key wakes the frame after the answer's.
      {"the hold after a dialog raised in the frame", close_queue, {"x#100", "b+!@1+5", "b-!@1+30", "k+ESC@2+5", "k-ESC@2+6"},
       {"k+N@3+5", "k-N@3+20"}, 0, 300, " unloads=1 up", "N:d unloads=2 gone"},
      // Enter during the refused save's call acts where it was made; one made after the
      // refusal, before the error was drawn, acts on nothing.
      {"a refused save", refused_save,
       {"k+C#100", "k+S#110", "k-S#120", "k-C#130", "k+ENTER#140", "k-ENTER#150", "k+ENTER#700", "k-ENTER#710"},
       {"k+ENTER@1+5", "k-ENTER@1+20"}, 500, 300, "ENTER:w unloads=0 up", "ENTER:w ENTER:d unloads=0 gone"},
      {"a refused refresh", refused_refresh, {"k+F5#100", "k-F5#110", "k+ESC#200", "k-ESC#210", "k+ESC#700", "k-ESC#710"},
       {"k+ESC@1+5", "k-ESC@1+20"}, 500, 300, "ESC:w unloads=0 up", "ESC:w ESC:d unloads=0 gone"},
      // The dialog already on the screen: a key made while its first frame was drawn, read
      // after it was shown, acts on nothing; a key or click made after it was shown answers it.
      {"the prompt already on the screen", prompt_up, {"k+N@1+-5", "k-N@1+-4"}, live_n, 0, 0, " unloads=0 up",
       "N:d unloads=1 gone"},
      {"... answered by a click", prompt_up, {"b+!@1+-5", "b-!@1+-4"}, {"b+!@1+5", "b-!@1+20"}, 0, 0, " unloads=0 up",
       " unloads=1 gone"},
      {"the error already on the screen", error_up, {"k+ESC@1+-5", "k-ESC@1+-4"}, {"k+ESC@1+5", "k-ESC@1+20"}, 0, 0,
       " unloads=0 up", "ESC:d unloads=0 gone"},
  };
  for (const Row& r : rows) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (live ? ", with the live key" : ""));
      cmd::World w;
      EXPECT_EQ(run(w, r, live), live ? r.want_live : r.want);
    }
  }
}

}  // namespace
