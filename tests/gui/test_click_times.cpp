// Presses in a row, counted from the times and places the presses were made.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "click_times.h"
#include "input_replay.h"

using lumra_gui::ClickRun;
using lumra_gui::count_click;

TEST(CountClick, ByTheTimesAndPlacesOfThePresses) {
  const struct {
    double time;
    float x, y;
    int want;
  } presses[] = {
      {10.00, 100, 100, 1},
      {10.25, 100, 100, 2},  // within 0.3 s
      {10.50, 103, 104, 3},  // 5 px away, 0.25 s after the last press
      {10.85, 103, 104, 1},  // 0.35 s after it
      {11.00, 109, 104, 1},  // 6 px away
      {11.10, 109, 104, 2},
      {20.00, 109, 104, 1},
  };
  ClickRun run;
  for (const auto& p : presses)
    EXPECT_EQ(count_click(run, p.time, p.x, p.y, 0.3, 6.0f), p.want) << p.time;
}

TEST(PressStampKnown, ASentPressOrOneBeforeTheLastIsJudgedByTheProgramsClock) {
  using lumra_gui::press_stamp_known;
  const struct {
    uint32_t stamp, last;
    bool have_last, want;
  } cases[] = {
      {0, 0, false, false},                    // CurrentTime of a sent event, first press
      {0, 5000, true, false},                  // ... after a real press
      {0, 0xF0000000u, true, false},           // ... not taken for the clock's wrap
      {5000, 0, false, true},                  // the first press
      {5000, 5000, true, true},                // at the same millisecond
      {6500, 5000, true, true},
      {4000, 5000, true, false},               // before the press before it
      {0x00000010u, 0xFFFFFF00u, true, true},  // after the wrap
      {0xFFFFFF00u, 0x00000010u, true, false}, // before it, across the wrap
  };
  for (const auto& c : cases)
    EXPECT_EQ(press_stamp_known(c.stamp, c.last, c.have_last), c.want) << c.stamp << " after " << c.last;
}

// The X side's record: the clock's offset is the least read (each reading is
// late by its round trip), and each callback takes the first stamp of its
// event, never later than the callback itself.
TEST(XInput, EachEventTakesItsStampOnTheProgramsClock) {
  using lumra_gui::XStamp;
  lumra_gui::XInput in;
  lumra_gui::note_clock(in, 10.050, 5000);  // server 5.000 s
  lumra_gui::note_clock(in, 11.002, 6000);  // a quicker round trip
  lumra_gui::note_clock(in, 12.500, 7000);  // a slow one
  EXPECT_NEAR(in.offset, 5.002, 1e-9);

  const auto key = [](unsigned code, bool press, bool known, double seconds) {
    XStamp s;
    s.button = XStamp::kKey;
    s.keycode = code;
    s.press = press;
    s.known = known;
    s.seconds = seconds;
    return s;
  };
  XStamp click;
  click.button = 0;
  click.press = true;
  click.known = true;
  click.seconds = 5.2;
  click.x = 40;
  click.y = 60;
  in.waiting = {key(38, true, true, 5.5), key(38, false, true, 5.6), key(39, true, true, 9.0), key(40, true, false, 0), click};
  in.pointer_x = 300;
  in.pointer_y = 400;
  const struct {
    const char* what;
    int code;
    bool press;
    double want;
  } keys[] = {
      {"a release is not the press", 38, false, 10.602},
      {"the press", 38, true, 10.502},
      {"taken once: the next is the callback's time", 38, true, 20.0},
      {"a stamp that reads later than the callback", 39, true, 14.0},
      {"a stamp of no time", 40, true, 20.0},
  };
  for (const auto& k : keys) {
    const double now = k.code == 39 ? 14.0 : 20.0;
    EXPECT_NEAR(lumra_gui::key_made(in, k.code, k.press, now), k.want, 1e-9) << k.what;
  }
  float x = 0, y = 0;
  EXPECT_NEAR(lumra_gui::button_made(in, 0, true, 20.0, x, y), 10.202, 1e-9);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 60);
  EXPECT_TRUE(in.waiting.empty());
  // None waiting: where GLFW saw the pointer last, now.
  EXPECT_EQ(lumra_gui::button_made(in, 0, false, 21.0, x, y), 21.0);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 400);
}

// Which key events GLFW drops (a press in the millisecond of the press
// before, after its release, and then its release): those are given to the
// queue from their stamps, an input method's double press is not.
TEST(XInput, KeyEventsGLFWDropsAreKnownFromTheirStamps) {
  const struct {
    const char* what;
    std::vector<std::tuple<unsigned, bool, unsigned long>> events;  // keycode, press, ms
    std::vector<bool> dropped;
  } cases[] = {
      {"two presses in one millisecond", {{22, true, 500}, {22, false, 500}, {22, true, 500}, {22, false, 500}},
       {false, false, true, true}},
      {"a millisecond apart", {{22, true, 500}, {22, false, 500}, {22, true, 501}, {22, false, 501}},
       {false, false, false, false}},
      {"an input method's double, before the release", {{22, true, 500}, {22, true, 500}, {22, false, 500}},
       {false, false, false}},
      {"another key in between does not count", {{22, true, 500}, {22, false, 500}, {23, true, 500}, {22, true, 500}},
       {false, false, false, true}},
      {"a sent event (no time)", {{22, true, 0}, {22, false, 0}, {22, true, 0}}, {false, false, false}},
  };
  for (const auto& c : cases) {
    lumra_gui::XInput in;
    std::vector<bool> dropped;
    for (const auto& [code, press, ms] : c.events) {
      lumra_gui::note_key(in, code, press, ms, 1.0);
      dropped.push_back(in.waiting.back().again);
    }
    EXPECT_EQ(dropped, c.dropped) << c.what;
  }
}
