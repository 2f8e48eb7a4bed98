// The input queue's division into frames.
#include "input_queue.h"

#include <algorithm>

namespace lumra_gui {

std::vector<InputEvent> InputQueue::take_frame() {
  constexpr int kPress = 1, kRelease = 0;
  std::vector<InputEvent> frame;
  std::vector<int> pressed_keys;
  bool changed = false;
  while (!events_.empty()) {
    const InputEvent& e = events_.front();
    const bool key_release = e.kind == InputEvent::Key && e.action == kRelease;
    const bool change = e.kind == InputEvent::Button || (e.kind == InputEvent::Key && e.action == kPress);
    if (change && changed) break;
    if (key_release && std::find(pressed_keys.begin(), pressed_keys.end(), e.code) != pressed_keys.end()) break;
    if (e.kind == InputEvent::Key && e.action == kPress) pressed_keys.push_back(e.code);
    changed = changed || change;
    frame.push_back(e);
    events_.pop_front();
  }
  return frame;
}

}  // namespace lumra_gui
