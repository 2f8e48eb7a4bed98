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
  bool known = false;  // seconds is the server's time of the event (or of its place)
  double seconds = 0;
  float x = 0, y = 0;
  // An event without a stamp takes the one of the stamped event before it.
  // A key's press or release GLFW drops, given to the queue instead (not an
  // input method's double press, which comes before the release).
  bool again = false;
  bool repeat = false;  // a press while the key is held
  bool own = false;     // seconds is the event's own stamp
  double floor = -1e300;  // made not before this (glfwGetTime)
};

// The window system's side of the input: the queue its events go to, the
// stamps read ahead of GLFW, the server's clock against glfwGetTime's, the
// pointer, and what the window's callbacks carry from one event to the next.
struct XInput {
  static constexpr int kClockReadings = 16;  // the offset is the least of the last of these
  InputReplay* queue = nullptr;
  std::deque<XStamp> waiting;
  double offset = 0;  // glfwGetTime() minus the server's time
  bool offset_read = false;
  double readings[kClockReadings] = {};
  int readings_next = 0, readings_count = 0;
  unsigned long clock_atom = 0;  // the property whose changes tell the server's time
  // The server's 32-bit millisecond clock followed as a count that does not
  // wrap: its last value read, and when (on glfwGetTime's clock).
  int64_t clock_ms = 0;
  double clock_read_at = 0;
  bool clock_known = false;
  // The server's time of the last stamped event in the order of the events:
  // where an event without a stamp (a sent one) was made.
  double place = 0;
  double place_floor = -1e300;  // after a reading of the clock: not before it was asked (glfwGetTime)
  bool have_place = false;
  struct Fence {
    uint32_t ms;
    double asked_at;
  };
  std::deque<Fence> fences;  // the readings of the clock not yet met among the events
  uint32_t last_press_ms = 0;
  bool have_press = false;
  // Where GLFW last saw the pointer, in the order of its events.
  double pointer_x = 0, pointer_y = 0;
  double last_key_time = 0;  // a character comes from the key event before it
  void (*prev_cursor_callback)(GLFWwindow*, double, double) = nullptr;
  // GLFW's key of each X keycode.
  int glfw_keys[256] = {};
  bool glfw_keys_read = false;
  bool key_event_open = false;  // the last callback was a key press's: a character is its
  // In the server's order of events, for each keycode: whether it is held,
  // and what GLFW makes of it: the stamp of the last press it took (it takes
  // a press only less than 2^31 ms after that one, or the first) and whether
  // it holds the key down (it takes a release only then).
  bool key_held[256] = {};
  uint32_t glfw_press_ms[256] = {};
  bool glfw_down[256] = {};
};

// The server's time in seconds of a stamp read at glfwGetTime() `now`: the
// value of the server's count nearest to where it has come since the last
// stamp read (serial-number arithmetic), from the first stamp read, whatever
// it is, across any number of the 32-bit clock's wraps; a stamp older than
// the last comes out older.
double server_seconds(XInput& in, unsigned long stamp, double now);
// A key's press or release read from Xlib's queue, stamped `stamp`.
void note_key(XInput& in, unsigned keycode, bool press, unsigned long stamp, double now);
// The clock's offset read at glfwGetTime() `now` from a stamp made before:
// the least of the last readings, as each comes late by its round trip (and
// one that was wrong is forgotten).
void note_clock(XInput& in, double now, unsigned long stamp);
// Reads the server's time now, as a stamp among the events (those after it
// were made after it); the program calls it right after a frame that shows
// a new dialog or makes one due.
void read_clock_now(XInput& in, GLFWwindow* window);

// Reads the stamps of the events waiting for the window, every one GLFW is
// to read; call right before polling its events. GLFW drops a key's press
// made in the millisecond of the press it took before (as an input method's
// double), or 2^31 ms or more after it, or before it (across the wrap of the
// clock), or sent after it (stamp 0), and the release of a press it
// dropped: the queue is given those from their stamps, here for the events
// of the poll before and in the callbacks for those before theirs. In the button callback, button_made then gives
// when and where that press or release was made, on glfwGetTime's clock: the
// callback's own time (`now`) when the stamp is unknown, the pointer's last
// position reported to GLFW when the window system gave no stamp at all. No
// event is made after it is read.
void note_waiting_presses(XInput& in, GLFWwindow* window);
// Waits up to `timeout` seconds for the window system's events, then reads
// their stamps and polls them.
void wait_for_input(XInput& in, GLFWwindow* window, double timeout);
// `own`, when given, tells whether the time is the event's own stamp (not its place).
double button_made(XInput& in, int button, bool press, double now, float& x, float& y, bool* own = nullptr);
// The same for a turn of the wheel (from GLFW's scroll callback), and for a
// key's press, repeat or release by its X keycode (GLFW's scancode).
double wheel_made(XInput& in, double now, float& x, float& y);
double key_made(XInput& in, int scancode, bool press, double now);

// The window's key, character, button, wheel, focus, close and pointer
// callbacks push into `queue`, stamped through `in` (which the window's user
// pointer then names).
void queue_window_input(GLFWwindow* window, XInput& in, InputReplay& queue);

}  // namespace lumra_gui
