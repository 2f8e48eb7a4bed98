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
  // The code is the last character itself, so "b+0" stores '0' (48), not button number 0; name()
  // casts it back to the same text. The string must not be empty, because back() needs a
  // character.
  InputEvent e;
  e.kind = s[0] == 'k' ? InputEvent::Key : s[0] == 'c' ? InputEvent::Char : InputEvent::Button;
  e.code = s.back();
  // A character event has no action sign, so "ca" falls through to 2; name() leaves the action out
  // for characters, and the value never reaches a comparison.
  e.action = s[1] == '+' ? 1 : s[1] == '-' ? 0 : 2;
  return e;
}

// Inverse of event() for the notation used in the tables, so expected and actual frames compare as
// readable strings.
std::string name(const InputEvent& e) {
  if (e.kind == InputEvent::Char) return std::string("c") + static_cast<char>(e.code);
  const char* act = e.action == 1 ? "+" : e.action == 0 ? "-" : "=";
  return std::string(e.kind == InputEvent::Key ? "k" : "b") + act + static_cast<char>(e.code);
}

// Everything is pushed before the first frame is taken, as if all the input had arrived in one
// wait; the grouping then comes from the queue alone. The loop ends only because take_frame()
// removes events from the queue.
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
    // Outer list: frames in order; inner list: the events of one frame in order. Both levels are
    // compared, so a split, a merge or a swap fails the row.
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

// What a press made while an older frame was shown aimed at: the window under it then.
TEST(ShownFrames, APressAimsAtTheWindowOfTheFrameShownWhenItWasMade) {
  using lumra_gui::ShownFrames;
  using lumra_gui::ShownWindow;
  // An id, then left, top, right and bottom: the tree spans x 0 to 300 and the properties start at
  // 980, so x = 950 lies in neither.
  const ShownWindow tree{1, 0, 0, 300, 700}, props{2, 980, 50, 1280, 700};
  const ShownWindow dialog{3, 400, 300, 880, 500};  // front first: over the tree and the centre
  ShownFrames shown;
  // With no frame pushed there is nothing to judge by, and the press is let through; the same
  // query gives false once both frames are known.
  EXPECT_TRUE(shown.same_window(0.5, 500, 400)) << "nothing known";
  shown.push(1.0, {tree, props});
  shown.push(5.0, {dialog, tree, props});  // drawn after a long call
  struct Case {
    const char* what;
    double time;
    float x, y;
    bool same;
  };
  // Each case compares the window under the point in the frame shown at that time with the one in
  // the newest frame. At 2.0 the frame of 1.0 counts: (500,400) had no window then and has the
  // dialog now, so false.
  const Case cases[] = {
      {"made while the frame before the call was shown, where the dialog is now", 2.0, 500, 400, false},
      {"made then over the tree, which is still there", 2.0, 100, 200, true},
      {"made then where no window was and none is", 2.0, 950, 100, true},
      {"made after the newest frame was shown", 5.5, 500, 400, true},
      {"older than every frame kept: judged by the oldest", 0.5, 500, 400, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shown.same_window(c.time, c.x, c.y), c.same) << c.what;
}
