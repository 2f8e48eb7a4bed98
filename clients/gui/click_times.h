// When mouse presses were made, as the window system stamped them, and the
// count of presses in a row judged from those times: a frame busy for
// seconds sees its clicks late, but never further apart than they were made.
#pragma once

struct GLFWwindow;

namespace lumra_gui {

// The last press of one button: when and where it was made, and how many
// presses in a row it ended.
struct ClickRun {
  double time = -1e300;
  float x = 0;
  float y = 0;
  int count = 0;
};

// The presses in a row that a press at (time, x, y) makes: one more than the
// run's when it follows the run's last press within max_time seconds and
// closer than max_dist pixels, else 1. The run then ends with this press.
int count_click(ClickRun& run, double time, float x, float y, double max_time, float max_dist);

// Reads the stamps of the presses waiting for the window; call right before
// polling its events. In the press callback, press_time then gives when and
// where that press was made, on glfwGetTime's clock (the callback's own time
// and the pointer when the window system gave no stamp).
void note_waiting_presses(GLFWwindow* window);
double press_time(GLFWwindow* window, int button, float& x, float& y);

}  // namespace lumra_gui
