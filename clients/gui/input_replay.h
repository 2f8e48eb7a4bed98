// The input each frame gives ImGui, from the events as they were made.
//
// ImGui sees input only as the state at each frame's start. Events wait in
// the queue in the order they were made (keys, characters, buttons, the
// wheel, the focus and the close request) and each frame takes a share:
// - at most one change (a key press or repeat, a button press or release, a
//   turn of the wheel, a focus change, the close request), after the key
//   releases made before it and with the characters that follow it, so the
//   keys seen down with a press are the ones held when it was made;
// - a button or wheel event made elsewhere than the pointer of the frame
//   before gets a frame of that move first (ImGui judges what is under the
//   pointer from the frame before too).
// A key released and pressed again is seen up in one frame and down in the
// next, so each press acts once.
// Every event remembers the frame that was on the screen when it was made.
// A key press or character made before a popup opened acts on nothing; so do
// a press and a turn of the wheel where the item (or, away from the items,
// the window or the text) under them is no longer what that frame showed
// there. The release of a dropped press is dropped with it. A frame may take
// only the events made before a given time (a dialog about to open waits for
// them and takes none), and while the window is iconified nothing but a close
// request made after every other input is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "click_times.h"
#include "imgui_ext/drawn_items.h"

struct ImGuiIO;

namespace lumra_gui {

struct InputEvent {
  enum Kind { Key, Char, Button, Wheel, Focus, Close } kind = Key;
  int code = 0;    // GLFW key, codepoint or GLFW button; Focus: 1 gained, 0 lost
  int action = 0;  // keys and buttons: GLFW_RELEASE 0, GLFW_PRESS 1, GLFW_REPEAT 2
  double time = 0;       // when it was made, on glfwGetTime's clock
  float x = 0, y = 0;    // buttons and wheel: where it was made, in window coordinates
  float dx = 0, dy = 0;  // wheel: its offsets
  long shown = -1;       // set by push: the frame on the screen then (-1: none known)
};

// What one drawn frame showed: its windows front first, its open popups, the
// items that take presses and the boxes of its glyphs (the text each window
// showed where).
struct ShownWindow {
  unsigned id = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct ShownMark {
  unsigned window = 0;  // the window (its root) that drew it
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t key = 0;  // which glyph
};
struct ShownFrame {
  double shown_at = 0;
  std::vector<ShownWindow> windows;
  std::vector<uint64_t> popups;  // each open popup, and the frame it opened in
  std::vector<DrawnItem> items;
  std::vector<ShownMark> marks;
};

// One frame's share, as ImGui takes it (give_to_imgui).
struct FrameInput {
  static constexpr int kKeys = 349;  // GLFW_KEY_LAST + 1
  static constexpr int kButtons = 5;
  bool keys[kKeys] = {};
  bool repeated[kKeys] = {};  // held, and pressed again by a repeat in this frame
  bool ctrl = false, shift = false, alt = false, super = false;
  bool buttons[kButtons] = {};
  bool pos_given = false;  // else the pointer is the live one
  float x = 0, y = 0;
  float wheel = 0, wheel_h = 0;
  std::vector<unsigned> chars;
  int focus = -1;  // -1 no change, 0 lost, 1 gained
  bool close = false;
  bool acted = false;  // a key, character, button or wheel event was given
  // A press given in this frame: when and where it was made, and the presses
  // in a row it ends, counted from those times.
  struct Press {
    bool given = false;
    double time = 0;
    float x = 0, y = 0;
    int count = 0;
  } presses[kButtons];
};

class InputReplay {
 public:
  // Around a point away from the items, the text that tells what lies under
  // it: a row's height and about a button's width.
  static constexpr float kReachX = 160, kReachY = 8;
  static constexpr std::size_t kRecentFrames = 4;  // kept besides those events name

  double double_click_time = 0.30;  // ImGui's io.MouseDoubleClickTime
  float double_click_dist = 6.0f;   // io.MouseDoubleClickMaxDist
  XInput x;                         // the window system's side (click_times.h)

  // In the order the events were made.
  void push(InputEvent e);
  // Each frame once it is on the screen.
  void shown(ShownFrame f);
  // The next frame's share of the events made before `made_before`; the
  // events it takes or drops leave the queue.
  FrameInput next_frame(double made_before = 1e300);
  // A frame while the window is iconified: the input waits for the window,
  // but a close request with no input before it is taken.
  FrameInput iconified_frame();
  // After ImGui::NewFrame: the pointer that frame had (the live one when none was given).
  void pointer_seen(float x, float y) {
    pos_x_ = x;
    pos_y_ = y;
  }
  bool waiting() const { return !events_.empty(); }
  // When the oldest event still waiting was made; 1e300 when none waits.
  double oldest_made() const;

 private:
  struct Under {
    unsigned window = 0;
    uint64_t item = 0;  // the item's identity, else the text around the point
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the item's place
    bool operator==(const Under& o) const {
      return window == o.window && item == o.item && x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
  };
  const ShownFrame* frame(long serial) const;  // the oldest kept for one no longer kept
  static Under under(const ShownFrame& f, float x, float y);
  bool stale(const InputEvent& e) const;
  void snapshot(FrameInput& out) const;

  std::deque<InputEvent> events_;
  std::deque<ShownFrame> frames_;
  long first_serial_ = 0;  // of frames_.front()
  bool keys_[FrameInput::kKeys] = {};
  bool buttons_[FrameInput::kButtons] = {};
  bool dropped_[FrameInput::kButtons] = {};  // the press was dropped: so is its release
  bool dropping_chars_ = false;              // of a dropped key press
  bool replaying_ = false;                   // the pointer is the last given event's
  float pos_x_ = -1e30f, pos_y_ = -1e30f;    // the pointer of the last frame
  ClickRun runs_[FrameInput::kButtons];
};

// Before ImGui::NewFrame, after the backend's: the frame's share into io.
// ImGui's own repeat of a held key is held back; the X server's repeats count.
void give_to_imgui(const FrameInput& in, ImGuiIO& io);
// After ImGui::NewFrame: the counts of the clicks in a row from the presses'
// own times; the left press's time, or 1e300 without one.
double count_clicks(const FrameInput& in, ImGuiIO& io);
// After ImGui::Render: what the frame shows, shown at `shown_at`.
ShownFrame shown_frame(double shown_at);

}  // namespace lumra_gui
