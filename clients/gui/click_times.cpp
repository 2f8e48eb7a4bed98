// Press times from the X server's event stamps.
//
// GLFW passes no event time to its callbacks, and runs them only when the
// program polls: after a long frame every queued press would carry the time
// of that poll. The X events still waiting in Xlib's queue carry the server's
// time and place of each press and release; a scan that removes nothing reads
// them before GLFW does, and one round trip then tells the server's clock
// against glfwGetTime's.
#include "click_times.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <deque>

// GLFW's native access for X11 (its header also wants the XRandR headers).
extern "C" {
GLFWAPI Display* glfwGetX11Display(void);
GLFWAPI Window glfwGetX11Window(GLFWwindow* window);
}

namespace lumra_gui {

bool press_stamp_known(uint32_t stamp, uint32_t last, bool have_last) {
  if (stamp == 0) return false;
  // Modulo the wrap of the clock every 49.7 days.
  return !have_last || static_cast<int32_t>(stamp - last) >= 0;
}

int count_click(ClickRun& run, double time, float x, float y, double max_time, float max_dist) {
  const float dx = x - run.x, dy = y - run.y;
  const bool repeat = time - run.time < max_time && dx * dx + dy * dy < max_dist * max_dist;
  run.count = repeat ? run.count + 1 : 1;
  run.time = time;
  run.x = x;
  run.y = y;
  return run.count;
}

namespace {

// A button's press or release, a turn of the wheel (button kWheel) or a key's
// press or release (button kKey, keycode the X keycode).
constexpr int kWheel = -1, kKey = -2;

struct Stamp {
  int button;
  unsigned keycode;
  bool press;
  bool known;      // seconds is the server's time of the event
  double seconds;
  float x, y;
};

std::deque<Stamp> g_waiting;
// glfwGetTime() minus the server time.
double g_offset = 0;
uint64_t g_wraps = 0;  // of the server's 32-bit millisecond clock
uint32_t g_last_ms = 0;
uint32_t g_last_press_ms = 0;
bool g_have_press = false;
// Where GLFW last saw the pointer, in the order of its events.
double g_pointer_x = 0, g_pointer_y = 0;

// A stamp 0 (a sent event) or one before the last tells nothing of the clock.
double server_seconds(unsigned long stamp) {
  const uint32_t ms = static_cast<uint32_t>(stamp);
  if (ms != 0 && static_cast<int32_t>(ms - g_last_ms) >= 0) {
    if (ms < g_last_ms) ++g_wraps;
    g_last_ms = ms;
  }
  return static_cast<double>((g_wraps << 32) | ms) / 1000.0;
}

// X buttons as GLFW numbers them; kWheel for the wheel's.
int glfw_button(unsigned int x_button) {
  if (x_button == Button1) return GLFW_MOUSE_BUTTON_LEFT;
  if (x_button == Button2) return GLFW_MOUSE_BUTTON_MIDDLE;
  if (x_button == Button3) return GLFW_MOUSE_BUTTON_RIGHT;
  if (x_button <= 7) return kWheel;
  return static_cast<int>(x_button) - static_cast<int>(Button1) - 4;
}

struct Scan {
  Window window;
  Atom clock;
};

Bool note_event(Display*, XEvent* ev, XPointer arg) {
  const Scan& scan = *reinterpret_cast<const Scan*>(arg);
  unsigned long stamp = 0;
  switch (ev->type) {
    case ButtonPress:
    case ButtonRelease: stamp = ev->xbutton.time; break;
    case MotionNotify: stamp = ev->xmotion.time; break;
    case KeyPress:
    case KeyRelease: stamp = ev->xkey.time; break;
    default: return False;
  }
  if (ev->xany.window != scan.window) return False;
  if (ev->type == MotionNotify) {
    server_seconds(stamp);
    return False;
  }
  if (ev->type == KeyPress || ev->type == KeyRelease) {
    const bool known = static_cast<uint32_t>(stamp) != 0;
    const double seconds = known ? server_seconds(stamp) : 0;
    g_waiting.push_back({kKey, ev->xkey.keycode, ev->type == KeyPress, known, seconds, 0, 0});
    return False;
  }
  const int button = glfw_button(ev->xbutton.button);
  const bool press = ev->type == ButtonPress;
  if (button == kWheel && !press) return False;
  const uint32_t ms = static_cast<uint32_t>(stamp);
  bool known = ms != 0;
  if (press) {
    known = press_stamp_known(ms, g_last_press_ms, g_have_press);
    if (known) {
      g_last_press_ms = ms;
      g_have_press = true;
    }
  }
  const double seconds = known ? server_seconds(stamp) : 0;
  g_waiting.push_back({button, 0, press, known, seconds, static_cast<float>(ev->xbutton.x),
                       static_cast<float>(ev->xbutton.y)});
  return False;  // leaves every event in the queue
}

Bool is_clock_event(Display*, XEvent* ev, XPointer arg) {
  const Scan& scan = *reinterpret_cast<const Scan*>(arg);
  return ev->type == PropertyNotify && ev->xproperty.window == scan.window && ev->xproperty.atom == scan.clock;
}

int g_clock_errors = 0;

int note_clock_error(Display*, XErrorEvent*) {
  ++g_clock_errors;
  return 0;
}

// The server's time now, from the stamp of an empty change of a property of
// the window (GLFW asks for property events of its windows): the waiting
// presses may be seconds old, so their own stamps cannot tell it. Another
// client may have given the property any type, which a replace overwrites;
// whatever error the change still meets ends nothing but this reading.
void read_server_clock(Display* display, const Scan& scan) {
  XSync(display, False);
  g_clock_errors = 0;
  XErrorHandler before = XSetErrorHandler(note_clock_error);
  XChangeProperty(display, scan.window, scan.clock, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  XSetErrorHandler(before);
  const double now = glfwGetTime();
  XEvent ev;
  if (g_clock_errors == 0 &&
      XCheckIfEvent(display, &ev, is_clock_event, reinterpret_cast<XPointer>(const_cast<Scan*>(&scan))))
    g_offset = now - server_seconds(ev.xproperty.time);
}

}  // namespace

void note_waiting_presses(GLFWwindow* window) {
  g_waiting.clear();
  Display* display = glfwGetX11Display();
  if (!display || !window) return;
  XEventsQueued(display, QueuedAfterReading);
  static Atom clock = XInternAtom(display, "LUMRA_CLICK_CLOCK", False);
  Scan scan{glfwGetX11Window(window), clock};
  XEvent ev;
  XCheckIfEvent(display, &ev, note_event, reinterpret_cast<XPointer>(&scan));
  if (!g_waiting.empty()) read_server_clock(display, scan);
}

void note_pointer(double x, double y) {
  g_pointer_x = x;
  g_pointer_y = y;
}

double button_made(GLFWwindow*, int button, bool press, float& x, float& y) {
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if (it->button != button || it->keycode != 0 || it->press != press) continue;
    const double t = it->known ? it->seconds + g_offset : glfwGetTime();
    x = it->x;
    y = it->y;
    g_waiting.erase(it);
    return t;
  }
  x = static_cast<float>(g_pointer_x);
  y = static_cast<float>(g_pointer_y);
  return glfwGetTime();
}

double wheel_made(GLFWwindow* window, float& x, float& y) { return button_made(window, kWheel, true, x, y); }

double key_made(int scancode, bool press) {
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if (it->button != kKey || static_cast<int>(it->keycode) != scancode || it->press != press) continue;
    const double t = it->known ? it->seconds + g_offset : glfwGetTime();
    g_waiting.erase(it);
    return t;
  }
  return glfwGetTime();
}

}  // namespace lumra_gui
