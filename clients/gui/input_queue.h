// The input that arrived since the last frame, handed to the frames in the
// order it was made. ImGui sees input only as the state at each frame's
// start, so a press and a release, or two keys, given in one frame would be
// judged together or out of their order: a frame takes at most one press (of
// a key or a button) or one release of a button, with the characters and the
// releases of keys seen down before it that come with it.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace lumra_gui {

struct InputEvent {
  enum Kind { Key, Char, Button } kind = Key;
  int code = 0;    // GLFW key, codepoint or GLFW button
  int action = 0;  // GLFW_RELEASE 0, GLFW_PRESS 1, GLFW_REPEAT 2 (keys and buttons)
  int scancode = 0;
  int mods = 0;
  double time = 0;     // buttons: when it was made, on glfwGetTime's clock
  float x = 0, y = 0;  // buttons: where it was made, in window coordinates
};

class InputQueue {
 public:
  void push(const InputEvent& e) { events_.push_back(e); }
  bool empty() const { return events_.empty(); }
  // The event the next frame starts with; nullptr when none waits.
  const InputEvent* front() const { return events_.empty() ? nullptr : &events_.front(); }
  void drop_front() { events_.pop_front(); }
  // The next frame's events, in their order; they leave the queue.
  std::vector<InputEvent> take_frame();

 private:
  std::deque<InputEvent> events_;
};

// The windows each drawn frame showed, front first, and when it was shown: a
// press made while an older frame was on the screen (the window held by a long
// call) aimed at what that frame showed under it.
struct ShownWindow {
  unsigned id = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class ShownFrames {
 public:
  static constexpr std::size_t kKept = 16;
  void push(double shown_at, std::vector<ShownWindow> windows);
  // Whether the window under (x, y) in the frame shown at `time` is the one
  // under it in the newest frame (true when nothing is known of that time).
  bool same_window(double time, float x, float y) const;

 private:
  struct Frame {
    double shown_at = 0;
    std::vector<ShownWindow> windows;
  };
  std::deque<Frame> frames_;
};

}  // namespace lumra_gui
