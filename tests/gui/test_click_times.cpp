// Presses in a row, counted from the times and places the presses were made.
#include <gtest/gtest.h>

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
