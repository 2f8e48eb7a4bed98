// When and where mouse presses and releases, turns of the wheel and keys were
// made, as the window system stamped them, and the count of presses in a row judged from those times: a
// frame busy for seconds sees its clicks late, but never further apart than
// they were made, nor anywhere else.
#pragma once

#include <cstdint>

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

// Whether a press stamped `stamp` (the server's 32-bit milliseconds) tells
// when it was made, after the last press whose stamp did (`last`, none when
// !have_last): a sent event carries 0 (CurrentTime), and no press is made
// before the one before it.
bool press_stamp_known(uint32_t stamp, uint32_t last, bool have_last);

// Reads the stamps of the button events waiting for the window; call right
// before polling its events. In the button callback, button_made then gives
// when and where that press or release was made, on glfwGetTime's clock: the
// callback's own time when the stamp is unknown, the pointer's last position
// reported to GLFW when the window system gave no stamp at all.
void note_waiting_presses(GLFWwindow* window);
void note_pointer(double x, double y);  // from GLFW's cursor position callback
double button_made(GLFWwindow* window, int button, bool press, float& x, float& y);
// The same for a turn of the wheel (from GLFW's scroll callback), and for a
// key's press, repeat or release by its X keycode (GLFW's scancode).
double wheel_made(GLFWwindow* window, float& x, float& y);
double key_made(int scancode, bool press);

}  // namespace lumra_gui
