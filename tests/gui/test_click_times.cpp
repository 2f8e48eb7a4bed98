// Presses in a row, counted from the times and places the presses were made.
#include <gtest/gtest.h>

#include <cstdint>

#include "click_times.h"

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
