// What each frame gives ImGui from the events as they were made: a table of
// event sequences (times in ms) against the frames' input.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imgui_ext/drawn_items.h"
#include "input_replay.h"

using lumra_gui::FrameInput;
using lumra_gui::InputEvent;
using lumra_gui::InputReplay;
using lumra_gui::ShownFrame;
using lumra_gui::ShownMark;
using lumra_gui::ShownWindow;

namespace {

const std::map<std::string, int> kKeyCodes = {
    {"C", GLFW_KEY_LEFT_CONTROL}, {"S", GLFW_KEY_S},         {"A", GLFW_KEY_A},
    {"N", GLFW_KEY_N},            {"1", GLFW_KEY_1},         {"SP", GLFW_KEY_SPACE},
    {"BS", GLFW_KEY_BACKSPACE},   {"F5", GLFW_KEY_F5},       {"ENTER", GLFW_KEY_ENTER},
};

std::string key_name(int code) {
  for (const auto& [name, c] : kKeyCodes)
    if (c == code) return name;
  return std::to_string(code);
}

// "k+C" press, "k-C" release, "k=BS" repeat, "cx" character, "b+0@x,y" and
// "b-0@x,y" buttons, "w1@x,y" the wheel, "f-" / "f+" focus, "x" the close
// request; "#ms" at the end says when it was made (else at 100 ms), a "!"
// after it that it was placed among the stamps (a sent event). In a
// row, the events after "|" reach the program after its first frame.
InputEvent event(std::string s) {
  InputEvent e;
  e.time = 0.1;
  if (s.size() > 1 && s.back() == '!') {
    e.placed = true;
    s.pop_back();
  }
  if (const size_t hash = s.rfind('#'); hash != std::string::npos && hash > 0) {
    e.time = std::stod(s.substr(hash + 1)) / 1000.0;
    s = s.substr(0, hash);
  }
  if (const size_t at = s.find('@'); at != std::string::npos) {
    e.x = std::stof(s.substr(at + 1));
    e.y = std::stof(s.substr(s.find(',', at) + 1));
    s = s.substr(0, at);
  }
  switch (s[0]) {
    case 'k':
      e.kind = InputEvent::Key;
      e.action = s[1] == '+' ? GLFW_PRESS : s[1] == '-' ? GLFW_RELEASE : GLFW_REPEAT;
      e.code = kKeyCodes.at(s.substr(2));
      break;
    case 'c':
      e.kind = InputEvent::Char;
      e.code = static_cast<unsigned char>(s[1]);
      break;
    case 'b':
      e.kind = InputEvent::Button;
      e.action = s[1] == '+' ? GLFW_PRESS : GLFW_RELEASE;
      e.code = s[2] - '0';
      break;
    case 'w':
      e.kind = InputEvent::Wheel;
      e.dy = std::stof(s.substr(1));
      break;
    case 'f':
      e.kind = InputEvent::Focus;
      e.code = s[1] == '+';
      break;
    default:
      e.kind = InputEvent::Close;
  }
  return e;
}

// The keys held ("C S", a repeat starred), characters in quotes, "@x,y" for
// a pointer given, buttons held "b0", "click2" for a press ending two in a
// row, the wheel, focus and close.
std::string describe(const FrameInput& in) {
  std::string out;
  auto add = [&](const std::string& t) { out += (out.empty() ? "" : " ") + t; };
  for (int k = 0; k < FrameInput::kKeys; ++k)
    if (in.keys[k]) add(key_name(k) + (in.repeated[k] ? "*" : ""));
  if (in.ctrl != in.keys[GLFW_KEY_LEFT_CONTROL]) add("ctrl?");
  for (unsigned c : in.chars) add(std::string("'") + static_cast<char>(c) + "'");
  if (in.pos_given) add("@" + std::to_string(static_cast<int>(in.x)) + "," + std::to_string(static_cast<int>(in.y)));
  for (int b = 0; b < FrameInput::kButtons; ++b) {
    if (in.buttons[b]) add("b" + std::to_string(b));
    if (in.presses[b].given) add("click" + std::to_string(in.presses[b].count));
  }
  if (in.wheel != 0) add("wheel" + std::to_string(static_cast<int>(in.wheel)));
  if (in.focus >= 0) add("focus" + std::to_string(in.focus));
  if (in.close) add("close");
  return out;
}

// The screens: the tree (1) with rows A and B (each an item the width of the
// tree, standing for an object, its label drawn at its left), the properties
// (2), a plot (4), and what the program may show later: a window (3) over the
// centre, a prompt (popup 99 in window 3), an error dialog (popup 98), the
// tree's rows swapped or standing for other objects.
ShownMark glyph(unsigned window, float x, float y, uint32_t key) { return {window, x, y, x + 10, y + 16, key}; }

ShownFrame main_screen(uint32_t row_a = 1, uint32_t row_b = 2, uint64_t object_a = 0, uint64_t object_b = 0) {
  ShownFrame f;
  f.windows = {{1, 0, 0, 300, 700}, {4, 300, 0, 980, 700}, {2, 980, 50, 1280, 700}};
  f.items = {{1, 0, 100, 300, 120, object_a ? object_a : row_a}, {1, 0, 124, 300, 144, object_b ? object_b : row_b}};
  for (float x = 20; x < 80; x += 10) {
    f.marks.push_back(glyph(1, x, 100, row_a));
    f.marks.push_back(glyph(1, x, 124, row_b));
  }
  f.marks.push_back(glyph(2, 1000, 200, 7));
  f.marks.push_back(glyph(4, 320, 300, 8));  // an axis label far left of the plot's middle
  return f;
}

ShownFrame with_window_over(ShownFrame f, unsigned popup) {
  f.windows.insert(f.windows.begin(), ShownWindow{3, 400, 300, 880, 500});
  f.marks.push_back(glyph(3, 500, 392, 9));  // "Don't save"
  if (popup) f.popups.push_back(popup);
  return f;
}

struct Row {
  const char* what;
  std::vector<std::string> events;
  std::vector<std::string> want;  // the frames until the queue is empty, and one after
  // The program: after a frame for which `opens` holds, it shows `then`.
  std::function<bool(const FrameInput&)> opens = nullptr;
  ShownFrame then = {};
  bool pointer_only = false;  // only the frames that give the pointer are compared
  int iconified = 0;          // the first frames find the window iconified
};

std::vector<std::string> run(const Row& row) {
  InputReplay r;
  ShownFrame screen = main_screen();
  r.shown(screen);
  auto late = row.events.begin();
  while (late != row.events.end() && *late != "|") r.push(event(*late++));
  std::vector<std::string> frames;
  double t = 1.0;
  for (int n = 0; n < 400; ++n) {
    const bool last = !r.waiting();
    const bool iconified = n < row.iconified;
    const FrameInput in = iconified ? r.iconified_frame() : r.next_frame();
    const std::string d = iconified ? std::string("(iconified)") + (in.close ? " close" : "") : describe(in);
    if (!row.pointer_only || d.find('@') != std::string::npos) frames.push_back(d);
    if (row.opens && row.opens(in)) screen = row.then;
    screen.shown_at = t += 0.01;
    r.shown(screen);
    if (late != row.events.end())
      while (++late != row.events.end()) r.push(event(*late));
    if (last && !iconified) break;
  }
  return frames;
}

bool key_given(const FrameInput& in, int key) { return in.keys[key]; }

std::vector<std::string> repeated(int n, const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), events.begin(), events.end());
  return out;
}

std::vector<std::string> keys_then(int n, std::vector<std::string> tail) {
  std::vector<std::string> out = repeated(n, {"k+A", "ca", "k-A"});
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(InputReplay, FramesGiveWhatWasHeldWhereAndWhenItWasMade) {
  const auto fifth_key = [n = 0](const FrameInput& in) mutable { return key_given(in, GLFW_KEY_A) && ++n == 5; };
  const auto f5 = [](const FrameInput& in) { return key_given(in, GLFW_KEY_F5); };
  const Row rows[] = {
      {"Ctrl let go before S (roll-over): S is seen with Ctrl held",
       {"k+C", "k+S", "k-C", "k-S"},
       {"C", "S C", "", ""}},
      {"the four events of a live ctrl+s in one poll",
       {"k+C", "k+S", "k-S", "k-C"},
       {"C", "S C", "", ""}},
      {"a key typed after a release: the release first, never with the press after it",
       {"k+C", "k+A", "k-C", "k-A", "k+S", "cs", "k-S"},
       {"C", "A C", "S 's'", "", ""}},
      {"a key released and pressed again: up, then down, in frames of their own",
       {"k+BS", "k-BS", "k+BS", "k-BS", "k+BS", "k-BS"},
       {"BS", "", "BS", "", "BS", "", ""}},
      {"... a character's key too, the characters with their presses",
       {"k+A", "ca", "k-A", "k+A", "ca", "k-A"},
       {"A 'a'", "", "A 'a'", "", ""}},
      {"each repeat of the window system presses the key again",
       {"k+BS", "k=BS", "k=BS", "k=BS", "k-BS"},
       {"BS", "BS*", "BS*", "BS*", "", ""}},
      {"a chord made before the focus left acts; the focus change comes after it",
       {"k+C", "k+S", "f-", "k-S", "k-C", "f+"},
       {"C", "S C", "focus0", "focus1", ""}},
      {"keys typed in a wait, then the close request: typed first, the prompt takes nothing typed before it",
       {"k+SP", "c ", "k-SP", "k+N", "cn", "k-N", "x", "k+N", "cn", "k-N"},
       {"SP ' '", "N 'n'", "close", "", ""},
       [](const FrameInput& in) { return in.close; },
       with_window_over(main_screen(), 99)},
      {"a value and Enter typed during an F5 whose error dialog opened after them",
       {"k+F5", "k-F5", "k+1", "c1", "k-1", "k+ENTER", "k-ENTER"},
       {"F5", "", ""},
       f5,
       with_window_over(main_screen(), 98)},
      {"control: the same without a dialog",
       {"k+F5", "k-F5", "k+1", "c1", "k-1", "k+ENTER", "k-ENTER"},
       {"F5", "1 '1'", "ENTER", "", ""}},
      {"a press behind 20 key presses where a window opened meanwhile acts on nothing, nor its release",
       keys_then(20, {"b+0@500,400", "b-0@500,400"}),
       {},
       fifth_key,
       with_window_over(main_screen(), 0),
       true},
      {"the same behind 30 key presses",
       keys_then(30, {"b+0@500,400", "b-0@500,400"}),
       {},
       fifth_key,
       with_window_over(main_screen(), 0),
       true},
      {"control: behind 30 key presses, nothing opened",
       keys_then(30, {"b+0@500,400", "b-0@500,400"}),
       {"@500,400", "@500,400 b0 click1", "@500,400"},
       nullptr,
       {},
       true},
      {"a click on a row that an F5 moved acts on nothing",
       {"k+F5", "k-F5", "b+0@50,108", "b-0@50,108"},
       {},
       f5,
       main_screen(2, 1),
       true},
      {"control: the F5 left the rows in place",
       {"k+F5", "k-F5", "b+0@50,108", "b-0@50,108"},
       {"@50,108", "@50,108 b0 click1", "@50,108"},
       f5,
       main_screen(),
       true},
      {"a click on a row's empty space, far from its label, after an F5 swapped the rows acts on nothing",
       {"k+F5", "k-F5", "b+0@250,108", "b-0@250,108"},
       {},
       f5,
       main_screen(2, 1),
       true},
      {"control: the same place, the rows where they were",
       {"k+F5", "k-F5", "b+0@250,108", "b-0@250,108"},
       {"@250,108", "@250,108 b0 click1", "@250,108"},
       f5,
       main_screen(),
       true},
      {"a click on a label now drawn for another object (an equal label) acts on nothing",
       {"k+F5", "k-F5", "b+0@50,108", "b-0@50,108"},
       {},
       f5,
       main_screen(1, 2, 5, 2),
       true},
      {"a click beside the rows, where a row came since, acts on nothing",
       {"k+F5", "k-F5", "b+0@50,160", "b-0@50,160"},
       {},
       f5,
       [] {
         ShownFrame f = main_screen();
         f.items.push_back({1, 0, 148, 300, 168, 3});  // a category row
         return f;
       }(),
       true},
      {"the wheel over a row's empty space that an F5 moved acts on nothing",
       {"k+F5", "k-F5", "w1@250,108"},
       {},
       f5,
       main_screen(2, 1),
       true},
      {"typing while the window is iconified acts once it is restored, in its order, and the close after it",
       {"k+A", "ca", "k-A", "x"},
       {"(iconified)", "(iconified)", "A 'a'", "close", ""},
       nullptr, {}, false, 2},
      {"a close request with no input before it is taken while iconified",
       {"f-", "x", "k+A", "ca", "k-A"},
       {"(iconified) close", "focus0", "A 'a'", "", ""},
       nullptr, {}, false, 1},
      {"the wheel acts where it was turned, the pointer moved away since; two notches in one frame",
       {"w1@600,300", "w1@600,300"},
       {"@600,300", "@600,300 wheel2", ""}},
      {"the wheel over the tree, then a click on the plot: each where it was made",
       {"w1@100,100", "b+0@600,300", "b-0@600,300"},
       {"@100,100", "@100,100 wheel1", "@600,300", "@600,300 b0 click1", "@600,300", ""}},
      {"the wheel over a row that an F5 moved acts on nothing",
       {"k+F5", "k-F5", "w1@50,108"},
       {},
       f5,
       main_screen(2, 1),
       true},
      {"a drag, released outside the window",
       {"b+0@100,100", "b-0@-50,900"},
       {"@100,100", "@100,100 b0 click1", "@-50,900 b0", "@-50,900", ""}},
      {"a double-click counted by the times the presses were made",
       {"b+0@100,100#100", "b-0@100,100#150", "b+0@100,100#250", "b-0@100,100#300", "b+0@100,100#900"},
       {"@100,100", "@100,100 b0 click1", "@100,100", "@100,100 b0 click2", "@100,100", "@100,100 b0 click1"},
       nullptr,
       {},
       true},
      {"a sent press placed a little before the click it follows (the clock read anew) is a click of its own",
       {"b+0@100,100#100", "b-0@100,100#150", "b+0@100,100#99!", "b-0@100,100#99!"},
       {"@100,100", "@100,100 b0 click1", "@100,100", "@100,100 b0 click1", "@100,100"},
       nullptr,
       {},
       true},
      {"a sent press (made now, as far as the program knows) acts on what is shown now",
       {"k+F5", "k-F5", "|", "b+0@50,108#5000", "b-0@50,108#5000"},
       {"@50,108", "@50,108 b0 click1", "@50,108"},
       f5,
       main_screen(2, 1),
       true},
      {"control: a press the window system stamped before the F5, read after it",
       {"k+F5", "k-F5", "|", "b+0@50,108", "b-0@50,108"},
       {},
       f5,
       main_screen(2, 1),
       true},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row), row.want) << row.what;
}

TEST(InputReplay, ManyInOrder) {
  // 40 clicks in one wait, each its own press and release where it was made.
  Row clicks{"40 clicks", {}, {}};
  for (int i = 0; i < 40; ++i) {
    const std::string at = "@" + std::to_string(100 + i) + ",100#" + std::to_string(100 + 400 * i);
    clicks.events.push_back("b+0" + at);
    clicks.events.push_back("b-0" + at);
  }
  int presses = 0;
  for (const std::string& f : run(clicks)) presses += f.find("click1") != std::string::npos;
  EXPECT_EQ(presses, 40);

  // 200 characters typed in one wait, in their order.
  Row typing{"200 characters", {}, {}};
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    const bool space = i % 5 == 4;
    typed += space ? ' ' : 'a';
    for (const char* e : space ? std::vector<const char*>{"k+SP", "c ", "k-SP"} : std::vector<const char*>{"k+A", "ca", "k-A"})
      typing.events.push_back(e);
  }
  std::string got;
  for (const std::string& f : run(typing))
    for (size_t q = f.find('\''); q != std::string::npos; q = f.find('\'', q + 3)) got += f[q + 1];
  EXPECT_EQ(got, typed);
}

// Through a real ImGui: a chord of any release order is a press with Ctrl
// held, each repeat one press more, a key held for a second without repeats
// one press only, also over a long frame.
// A headless ImGui of the window's size, its font built and no settings file.
ImGuiIO& headless_imgui() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60;
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  return io;
}

TEST(InputReplay, ImGuiSeesTheChordsAndRepeatsAsMade) {
  ImGuiIO& io = headless_imgui();
  const struct {
    const char* what;
    std::vector<std::string> events;
    int idle_frames;  // frames with the key held after the events, none queued
    float idle_dt;
    int saves, backspaces;
  } cases[] = {
      {"roll-over", {"k+C", "k+S", "k-C", "k-S"}, 0, 0, 1, 0},
      {"one poll", {"k+C", "k+S", "k-S", "k-C"}, 0, 0, 1, 0},
      {"S before Ctrl", {"k+S", "k+C", "k-S", "k-C"}, 0, 0, 0, 0},
      {"three repeats", {"k+BS", "k=BS", "k=BS", "k=BS", "k-BS"}, 0, 0, 0, 4},
      {"held a second", {"k+BS"}, 30, 1.0f / 30, 0, 1},
      {"held over a long frame", {"k+BS"}, 2, 0.2f, 0, 1},
      {"five presses in one wait", repeated(5, {"k+BS", "k-BS"}), 0, 0, 0, 5},
  };
  for (const auto& c : cases) {
    InputReplay r;
    for (const std::string& e : c.events) r.push(event(e));
    int saves = 0, backspaces = 0;
    auto frame = [&](float dt) {
      io.DeltaTime = dt;
      lumra_gui::give_to_imgui(r.next_frame(), io);
      ImGui::NewFrame();
      saves += io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_S);
      backspaces += ImGui::IsKeyPressed(GLFW_KEY_BACKSPACE);
      ImGui::EndFrame();
    };
    while (r.waiting()) frame(1.0f / 60);
    for (int i = 0; i < c.idle_frames; ++i) frame(c.idle_dt);
    // Every key up again before the next case.
    r.push(event("k-BS"));
    frame(1.0f / 60);
    frame(1.0f / 60);
    EXPECT_EQ(saves, c.saves) << c.what;
    EXPECT_EQ(backspaces, c.backspaces) << c.what;
  }
  ImGui::DestroyContext();
}

// What a drawn frame showed, read from ImGui: a press over a row whose label
// changed since acts on nothing; over the same row, hovered now and not then,
// it acts; a popup opened since takes no key typed before it.
TEST(InputReplay, ShownFramesAsImGuiDrewThem) {
  ImGuiIO& io = headless_imgui();
  auto draw = [&](const char* label, float mx, bool popup, double at) {
    io.MousePos = ImVec2(mx, 130);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("w");
    ImGui::Selectable(label);  // as a tree row: hovered, a box is drawn behind it
    if (popup) ImGui::OpenPopup("dialog");
    if (ImGui::BeginPopup("dialog")) ImGui::EndPopup();
    ImGui::End();
    ImGui::Render();
    return lumra_gui::shown_frame(at);
  };
  const struct {
    const char* what;
    const char* then_label;
    const char* now_label;
    bool popup_now;
    std::vector<std::string> want;
  } cases[] = {
      {"the label changed", "Open", "Save", false, {"", ""}},
      {"the same row, hovered now", "Open", "Open", false, {"@120,130", "@120,130 b0 click1", "@120,130", ""}},
      {"a key typed before a popup opened", "Open", "Open", true, {"", ""}},
  };
  for (const auto& c : cases) {
    InputReplay r;
    r.shown(draw(c.then_label, 900, false, 0.05));
    if (c.popup_now) {
      r.push(event("k+A"));
      r.push(event("ca"));
    } else {
      r.push(event("b+0@120,130"));
      r.push(event("b-0@120,130"));
    }
    r.shown(draw(c.now_label, 120, c.popup_now, 0.2));
    std::vector<std::string> frames;
    for (int n = 0; n < 8; ++n) {
      const bool last = !r.waiting();
      frames.push_back(describe(r.next_frame()));
      r.shown(draw(c.now_label, 120, false, 0.3 + n));
      if (last) break;
    }
    EXPECT_EQ(frames, c.want) << c.what;
  }
  ImGui::DestroyContext();
}

// A prompt closed and opened again under the same identity (the next of a
// queue) is another dialog: a key typed while the first was shown is not its
// answer; while the same one stays open, it is.
TEST(InputReplay, APromptOpenedAgainTakesNoKeyTypedBeforeIt) {
  headless_imgui();
  // open: 1 opens the prompt, -1 closes it, 0 leaves it as it is.
  auto draw = [&](int open, double at) {
    ImGui::NewFrame();
    ImGui::Begin("w");
    if (open > 0) ImGui::OpenPopup("###unsaved");
    if (ImGui::BeginPopupModal("###unsaved")) {
      if (open < 0) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ImGui::End();
    ImGui::Render();
    return lumra_gui::shown_frame(at);
  };
  const struct {
    const char* what;
    std::vector<int> after_key;  // the frames drawn after the key, before it is given
    std::string want;
  } cases[] = {
      {"the next prompt", {-1, 1, 0}, ""},
      {"the next prompt, opened but not yet drawn", {-1, 1}, ""},
      {"control: the same prompt", {0, 0}, "N 'n'"},
  };
  for (const auto& c : cases) {
    InputReplay r;
    r.shown(draw(1, 0.02));
    r.shown(draw(0, 0.05));  // on the screen from its second frame
    r.push(event("k+N#100"));
    r.push(event("cn#100"));
    double t = 0.2;
    for (int open : c.after_key) r.shown(draw(open, t += 0.1));
    EXPECT_EQ(describe(r.next_frame()), c.want) << c.what;
  }
  ImGui::DestroyContext();
}

// Tree rows as the tree draws them, each noted with the object it stands for:
// a click on a row's empty space acts when the row is as shown, on nothing
// when another object's row (of an equal label too) is drawn there now.
TEST(InputReplay, PressesJudgedByTheRowsImGuiDrew) {
  ImGuiIO& io = headless_imgui();
  using Rows = std::vector<std::pair<const char*, const char*>>;  // label, key
  auto draw = [&](const Rows& rows, double at) {
    io.MousePos = ImVec2(900, 700);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("tree");
    for (size_t i = 0; i < rows.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::TreeNodeEx("leaf", ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth,
                        "%s", rows[i].first);
      lumra_gui::note_item(ImHashStr(rows[i].second));
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
    return lumra_gui::shown_frame(at);
  };
  const Rows shown = {{"Air", "air"}, {"Glass", "glass"}};
  const struct {
    const char* what;
    Rows now;
    bool acts;
  } cases[] = {
      {"the rows as shown", shown, true},
      {"the rows swapped", {{"Glass", "glass"}, {"Air", "air"}}, false},
      {"another object of the same label", {{"Air", "air2"}, {"Glass", "glass"}}, false},
      {"a row added above", {{"Vacuum", "vac"}, {"Air", "air"}, {"Glass", "glass"}}, false},
  };
  for (const auto& c : cases) {
    InputReplay r;
    const ShownFrame then = draw(shown, 0.05);
    ASSERT_EQ(then.items.size(), 2u);
    r.shown(then);
    // Far right on the first row, over 160 px from its label.
    const float y = (then.items[0].y0 + then.items[0].y1) / 2;
    const std::string at = "@480," + std::to_string(static_cast<int>(y));
    r.push(event("b+0" + at));
    r.push(event("b-0" + at));
    r.shown(draw(c.now, 0.2));
    bool clicked = false;
    for (int n = 0; n < 6; ++n) clicked |= r.next_frame().presses[0].given;
    EXPECT_EQ(clicked, c.acts) << c.what;
  }
  ImGui::DestroyContext();
}

// A dialog due lets the frames take only the input made before it until it
// is on the screen; it opens in a frame given none, never in the one it
// became due in. Once shown, what was made before it acts on nothing.
TEST(InputReplay, ADialogDueHoldsTheInputMadeAfterItUntilShown) {
  static double now = 0.18;
  InputReplay r;
  r.clock = [] { return now; };
  ShownFrame screen = main_screen();
  screen.shown_at = 0.05;
  r.shown(screen);
  for (const char* e : {"b+0@50,108#100", "b-0@50,108#150", "k+N#200", "cn#200", "k-N#250"}) r.push(event(e));
  EXPECT_TRUE(r.dialog_due("prompt", 99, true, 1));
  EXPECT_FALSE(r.dialog_due("prompt", 99, true, 1)) << "the same dialog again";
  EXPECT_FALSE(r.dialog_may_open(1)) << "the frame it became due in";
  std::vector<std::string> frames;
  for (int n = 0; n < 4; ++n) {
    const FrameInput in = r.next_frame();
    frames.push_back(describe(in) + (in.acted ? " acted" : "") + (r.dialog_may_open(2 + n) ? " opens" : ""));
    screen.shown_at = now += 0.01;
    r.shown(screen);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"@50,108", "@50,108 b0 click1 acted", "@50,108 acted", "@50,108 opens"}));
  EXPECT_DOUBLE_EQ(r.oldest_made(), 0.2);
  // Drawn (hidden while ImGui measures it), then on the screen at 0.3.
  EXPECT_EQ(describe(r.next_frame()), "@50,108");
  now = 0.3;
  screen = with_window_over(main_screen(), 99);
  screen.shown_at = 0.3;
  r.shown(screen);
  r.push(event("k+N#310"));
  r.push(event("cn#310"));
  EXPECT_EQ(describe(r.next_frame()), "@50,108") << "the key made before the dialog was shown";
  EXPECT_EQ(describe(r.next_frame()), "N 'n'") << "the key made once it was shown";
}

// A key held from before a dialog was shown: the window system's repeats of
// its dropped press act on nothing either, until it is let go and pressed anew.
TEST(InputReplay, RepeatsOfAKeyPressedBeforeADialogWasShown) {
  InputReplay r;
  ShownFrame screen = main_screen();
  screen.shown_at = 0.05;
  r.shown(screen);
  screen = with_window_over(main_screen(), 99);
  screen.shown_at = 0.3;
  r.shown(screen);
  for (const char* e : {"k+N#200", "cn#200", "k=N#900", "cn#900", "k=N#940", "cn#940", "k-N#960", "k+N#1000", "cn#1000"})
    r.push(event(e));
  std::vector<std::string> frames;
  for (int n = 0; n < 3; ++n) frames.push_back(describe(r.next_frame()));
  EXPECT_EQ(frames, (std::vector<std::string>{"", "N 'n'", "N"}));
}

}  // namespace
