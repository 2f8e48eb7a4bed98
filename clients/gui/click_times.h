// When and where mouse presses and releases, turns of the wheel and keys were
// made, as the window system stamped them, given to the input queue
// (input_replay.h) with those times: a frame busy for seconds sees its clicks
// late, but never further apart than they were made, nor anywhere else.
#pragma once

#include <cstdint>
#include <deque>

struct GLFWwindow;

namespace lumra_gui {

class InputReplay;

// Whether a press stamped `stamp` (the server's 32-bit milliseconds) tells
// when it was made, after the last press whose stamp did (`last`, none when
// !have_last): a sent event carries 0 (CurrentTime), and no press is made
// before the one before it.
bool press_stamp_known(uint32_t stamp, uint32_t last, bool have_last);

// One event waiting in Xlib's queue: a button's press or release, a turn of
// the wheel (button kWheel) or a key's press or release (button kKey,
// keycode the X keycode).
struct XStamp {
  static constexpr int kWheel = -1, kKey = -2;
  int button = 0;
  unsigned keycode = 0;
  bool press = false;
  bool known = false;  // seconds is the server's time of the event
  double seconds = 0;
  float x = 0, y = 0;
  // A key press after its release in the millisecond of its press before,
  // which GLFW drops (an input method's double comes before the release),
  // and the release of such a press, dropped with it.
  bool again = false;
};

// The window system's side of the input: the queue its events go to, the
// stamps read ahead of GLFW, the server's clock against glfwGetTime's, the
// pointer, and what the window's callbacks carry from one event to the next.
struct XInput {
  InputReplay* queue = nullptr;
  std::deque<XStamp> waiting;
  double offset = 0;  // glfwGetTime() minus the server's time
  bool offset_read = false;
  unsigned long clock_atom = 0;  // the property whose changes tell the server's time
  uint64_t wraps = 0;  // of the server's 32-bit millisecond clock
  uint32_t last_ms = 0;
  uint32_t last_press_ms = 0;
  bool have_press = false;
  // Where GLFW last saw the pointer, in the order of its events.
  double pointer_x = 0, pointer_y = 0;
  double last_key_time = 0;  // a character comes from the key event before it
  void (*prev_cursor_callback)(GLFWwindow*, double, double) = nullptr;
  // GLFW's key of each X keycode, and the keys whose press GLFW dropped and
  // the queue was given instead (their release is given too).
  int glfw_keys[256] = {};
  bool glfw_keys_read = false;
  bool given_down[256] = {};
  bool key_event_open = false;  // the last callback was a key press's: a character is its
  // In the server's order of events: each keycode's last press, and whether it is held.
  uint32_t key_press_ms[256] = {};
  bool key_press_again[256] = {};
  bool key_held[256] = {};
};

// The server's time of a stamp in seconds, counting the clock's wraps; a
// stamp 0 (a sent event) or one before the last tells nothing of the clock.
double server_seconds(XInput& in, unsigned long stamp);
// A key's press or release read from Xlib's queue, stamped `stamp`.
void note_key(XInput& in, unsigned keycode, bool press, unsigned long stamp);
// The clock's offset read at glfwGetTime() `now` from a stamp made before:
// the least of those read, as each reading comes late by its round trip.
void note_clock(XInput& in, double now, unsigned long stamp);

// Reads the stamps of the button events waiting for the window; call right
// before polling its events. GLFW drops a key's press made in the same
// millisecond as its press before (as an input method's double), and then
// its release: the queue is given such a press made after a release, and its
// release, from their stamps, here for the events of the poll before and in
// the callbacks for those before theirs. In the button callback, button_made then gives
// when and where that press or release was made, on glfwGetTime's clock: the
// callback's own time (`now`) when the stamp is unknown, the pointer's last
// position reported to GLFW when the window system gave no stamp at all. No
// event is made after it is read.
void note_waiting_presses(XInput& in, GLFWwindow* window);
// Waits up to `timeout` seconds for the window system's events, then reads
// their stamps and polls them.
void wait_for_input(XInput& in, GLFWwindow* window, double timeout);
double button_made(XInput& in, int button, bool press, double now, float& x, float& y);
// The same for a turn of the wheel (from GLFW's scroll callback), and for a
// key's press, repeat or release by its X keycode (GLFW's scancode).
double wheel_made(XInput& in, double now, float& x, float& y);
double key_made(XInput& in, int scancode, bool press, double now);

// The window's key, character, button, wheel, focus, close and pointer
// callbacks push into `queue`, stamped through `in` (which the window's user
// pointer then names).
void queue_window_input(GLFWwindow* window, XInput& in, InputReplay& queue);

}  // namespace lumra_gui
