// The input that arrived since the last frame, handed to the frames in the
// order it was made. ImGui sees input only as the state at each frame's
// start, so a press and a release, or two keys, given in one frame would be
// judged together or out of their order: a frame takes at most one press (of
// a key or a button) or one release of a button, with the characters and the
// releases of keys seen down before it that come with it.
#pragma once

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
  // The next frame's events, in their order; they leave the queue.
  std::vector<InputEvent> take_frame();

 private:
  std::deque<InputEvent> events_;
};

}  // namespace lumra_gui
