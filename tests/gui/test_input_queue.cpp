// The input queue's frames: one press or button change each, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_queue.h"

using lumra_gui::InputEvent;
using lumra_gui::InputQueue;

namespace {

// "k+A" key press, "k-A" release, "k=A" repeat, "cA" character, "b+0"/"b-0" button.
InputEvent event(const std::string& s) {
  InputEvent e;
  e.kind = s[0] == 'k' ? InputEvent::Key : s[0] == 'c' ? InputEvent::Char : InputEvent::Button;
  e.code = s.back();
  e.action = s[1] == '+' ? 1 : s[1] == '-' ? 0 : 2;
  return e;
}

std::string name(const InputEvent& e) {
  if (e.kind == InputEvent::Char) return std::string("c") + static_cast<char>(e.code);
  const char* act = e.action == 1 ? "+" : e.action == 0 ? "-" : "=";
  return std::string(e.kind == InputEvent::Key ? "k" : "b") + act + static_cast<char>(e.code);
}

std::vector<std::vector<std::string>> frames_of(const std::vector<std::string>& events) {
  InputQueue q;
  for (const std::string& s : events) q.push(event(s));
  std::vector<std::vector<std::string>> frames;
  while (!q.empty()) {
    std::vector<std::string> f;
    for (const InputEvent& e : q.take_frame()) f.push_back(name(e));
    frames.push_back(f);
  }
  return frames;
}

}  // namespace

TEST(InputQueue, FramesKeepTheOrderOfPressesAndReleases) {
  using Frames = std::vector<std::vector<std::string>>;
  const struct {
    const char* what;
    std::vector<std::string> events;
    Frames want;
  } cases[] = {
      {"a click and a double-click, each change in a frame of its own",
       {"b+0", "b-0", "b+0", "b-0"},
       {{"b+0"}, {"b-0"}, {"b+0"}, {"b-0"}}},
      {"clicks of two buttons",
       {"b+0", "b+1", "b-1", "b-0"},
       {{"b+0"}, {"b+1"}, {"b-1"}, {"b-0"}}},
      {"typing: a character with its key, the release with the next key",
       {"k+a", "ca", "k-a", "k+b", "cb", "k-b"},
       {{"k+a", "ca"}, {"k-a", "k+b", "cb"}, {"k-b"}}},
      {"backspace before the next character, never after it",
       {"ca", "k+\b", "k-\b", "k+d", "cd", "k-d"},
       {{"ca", "k+\b"}, {"k-\b", "k+d", "cd"}, {"k-d"}}},
      {"a combination: the modifier down first, the key seen down with it",
       {"k+C", "k+s", "k-s", "k-C"},
       {{"k+C"}, {"k+s"}, {"k-s", "k-C"}}},
      {"a key let go before the modifier is pressed is not part of a combination",
       {"k+s", "cs", "k-s", "k+C", "k-C"},
       {{"k+s", "cs"}, {"k-s", "k+C"}, {"k-C"}}},
      {"a repeat rides along",
       {"k+x", "k=x", "k=x", "k-x"},
       {{"k+x", "k=x", "k=x"}, {"k-x"}}},
      {"a click between keys keeps its place",
       {"k+C", "b+0", "b-0", "k-C"},
       {{"k+C"}, {"b+0"}, {"b-0", "k-C"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.events), c.want) << c.what;
}
