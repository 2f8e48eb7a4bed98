// The input queue's division into frames.
#include "input_queue.h"

#include <algorithm>
#include <utility>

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
    // A second press or button event stays at the front for the next call, so pressing A then B
    // takes two frames.
    if (change && changed) break;
    // Only a key pressed in this same frame holds its release back; one held from earlier may go
    // up here, even after the press.
    if (key_release && std::find(pressed_keys.begin(), pressed_keys.end(), e.code) != pressed_keys.end()) break;
    if (e.kind == InputEvent::Key && e.action == kPress) pressed_keys.push_back(e.code);
    changed = changed || change;
    // Copied before the pop, which ends the life of what e refers to.
    frame.push_back(e);
    events_.pop_front();
  }
  return frame;
}

namespace {

// Right and bottom edges are outside, so windows meeting at x = 100 never both match; 0 means no
// window.
unsigned window_at(const std::vector<ShownWindow>& windows, float x, float y) {
  for (const ShownWindow& w : windows)
    if (x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1) return w.id;
  return 0;
}

}  // namespace

void ShownFrames::push(double shown_at, std::vector<ShownWindow> windows) {
  frames_.push_back({shown_at, std::move(windows)});
  if (frames_.size() > kKept) frames_.pop_front();
}

bool ShownFrames::same_window(double time, float x, float y) const {
  if (frames_.empty() || time >= frames_.back().shown_at) return true;
  const Frame* shown = &frames_.front();  // older than every frame kept: the oldest
  // The last match wins, so pushes must come in time order: shown at 1, 2 and 3, time 2.5 picks 2.
  for (const Frame& f : frames_)
    if (f.shown_at <= time) shown = &f;
  return window_at(shown->windows, x, y) == window_at(frames_.back().windows, x, y);
}

}  // namespace lumra_gui
