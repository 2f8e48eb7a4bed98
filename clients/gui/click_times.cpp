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

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "input_replay.h"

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

namespace {

constexpr int kWheel = XStamp::kWheel, kKey = XStamp::kKey;

// X buttons as GLFW numbers them; kWheel for the wheel's.
int glfw_button(unsigned int x_button) {
  if (x_button == Button1) return GLFW_MOUSE_BUTTON_LEFT;
  if (x_button == Button2) return GLFW_MOUSE_BUTTON_MIDDLE;
  if (x_button == Button3) return GLFW_MOUSE_BUTTON_RIGHT;
  if (x_button <= 7) return kWheel;
  return static_cast<int>(x_button) - static_cast<int>(Button1) - 4;
}

struct Scan {
  XInput* in = nullptr;
  Window window = 0;
  Atom clock = 0;
  double now = 0;
  long skip = 0;  // the events at the head of the queue scanned before
  long seen = 0;
  unsigned long clock_stamp = 0;  // of the last clock event
};

// The server's time of an event stamped `stamp`, from where it lies among
// the events when it carries none (or a press's that cannot be its own).
void place_stamp(XInput& in, XStamp& s, unsigned long stamp, bool own, double now) {
  s.own = own;
  if (own) {
    s.seconds = in.place = server_seconds(in, stamp, now);
    in.place_floor = -1e300;
    in.have_place = s.known = true;
  } else if (in.have_place) {
    s.seconds = in.place;
    s.floor = in.place_floor;
    s.known = true;
  }
}

// A stamp met among the events; one of a reading of the clock (`fence`):
// what comes after it was made after the reading was asked.
void place_event(XInput& in, unsigned long stamp, double now, bool fence) {
  XStamp s;
  place_stamp(in, s, stamp, static_cast<uint32_t>(stamp) != 0, now);
  if (!fence) return;
  for (auto it = in.fences.begin(); it != in.fences.end(); ++it)
    if (it->ms == static_cast<uint32_t>(stamp)) {
      in.place_floor = it->asked_at;
      in.fences.erase(in.fences.begin(), it + 1);
      break;
    }
}

bool is_own_clock_event(const Scan& scan, const XEvent* ev) {
  return ev->type == PropertyNotify && ev->xproperty.window == scan.window && ev->xproperty.atom == scan.clock;
}

Bool note_event(Display*, XEvent* ev, XPointer arg) {
  Scan& scan = *reinterpret_cast<Scan*>(arg);
  if (scan.seen++ < scan.skip || ev->xany.window != scan.window) return False;
  XInput& in = *scan.in;
  unsigned long stamp = 0;
  switch (ev->type) {
    case ButtonPress:
    case ButtonRelease: stamp = ev->xbutton.time; break;
    case MotionNotify:
      place_event(in, ev->xmotion.time, scan.now, false);
      return False;
    case PropertyNotify:
      if (is_own_clock_event(scan, ev)) place_event(in, ev->xproperty.time, scan.now, true);
      return False;
    case FocusOut:
      // GLFW lets go of every key when the focus leaves (not for a grab), and the server sends their releases elsewhere.
      if (ev->xfocus.mode != NotifyGrab && ev->xfocus.mode != NotifyUngrab) {
        std::fill(std::begin(in.glfw_down), std::end(in.glfw_down), false);
        std::fill(std::begin(in.key_held), std::end(in.key_held), false);
      }
      return False;
    case KeyPress:
    case KeyRelease:
      note_key(in, ev->xkey.keycode, ev->type == KeyPress, ev->xkey.time, scan.now);
      return False;
    default: return False;
  }
  XStamp s;
  s.button = glfw_button(ev->xbutton.button);
  s.press = ev->type == ButtonPress;
  if (s.button == kWheel && !s.press) return False;
  const uint32_t ms = static_cast<uint32_t>(stamp);
  bool own = ms != 0;
  if (s.press) {
    own = press_stamp_known(ms, in.last_press_ms, in.have_press);
    if (own) {
      in.last_press_ms = ms;
      in.have_press = true;
    }
  }
  place_stamp(in, s, stamp, own, scan.now);
  s.x = static_cast<float>(ev->xbutton.x);
  s.y = static_cast<float>(ev->xbutton.y);
  in.waiting.push_back(s);
  return False;  // leaves every event in the queue
}

Bool note_clock_event(Display*, XEvent* ev, XPointer arg) {
  Scan& scan = *reinterpret_cast<Scan*>(arg);
  if (is_own_clock_event(scan, ev)) scan.clock_stamp = ev->xproperty.time;
  return False;
}

Bool is_clock_event(Display*, XEvent* ev, XPointer arg) {
  return is_own_clock_event(*reinterpret_cast<const Scan*>(arg), ev);
}


// A failed change sends no event: the reading is then skipped.
int ignore_clock_error(Display*, XErrorEvent*) { return 0; }

// The server's time now, from the stamp of an empty change of a property of
// the window (GLFW asks for property events of its windows): the waiting
// presses may be seconds old, so their own stamps cannot tell it. Another
// client may have given the property any type, which a replace overwrites;
// whatever error the change still meets ends nothing but this reading. Its
// event stays in the queue, a stamp among the others, until a scan meets it.
void read_server_clock(Display* display, Scan& scan) {
  XSync(display, False);
  const double asked_at = glfwGetTime();
  XErrorHandler before = XSetErrorHandler(ignore_clock_error);
  XChangeProperty(display, scan.window, scan.clock, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  XSetErrorHandler(before);
  const double now = glfwGetTime();
  scan.clock_stamp = 0;
  XEvent ev;
  XCheckIfEvent(display, &ev, note_clock_event, reinterpret_cast<XPointer>(&scan));
  if (!scan.clock_stamp) return;
  note_clock(*scan.in, now, scan.clock_stamp);
  std::deque<XInput::Fence>& fences = scan.in->fences;
  fences.push_back({static_cast<uint32_t>(scan.clock_stamp), asked_at});
  if (fences.size() > 8) fences.pop_front();
}

Bool count_other_event(Display*, XEvent* ev, XPointer arg) {
  Scan& scan = *reinterpret_cast<Scan*>(arg);
  if (!is_own_clock_event(scan, ev)) ++scan.seen;
  return False;
}

// Whether the queue holds events besides the readings of the clock.
bool other_events_queued(Display* display, Scan scan) {
  XEvent ev;
  scan.seen = 0;
  XCheckIfEvent(display, &ev, count_other_event, reinterpret_cast<XPointer>(&scan));
  return scan.seen > 0;
}

Scan scan_of(XInput& in, GLFWwindow* window, Display* display) {
  if (!in.clock_atom) in.clock_atom = XInternAtom(display, "LUMRA_CLICK_CLOCK", False);
  Scan scan;
  scan.in = &in;
  scan.window = glfwGetX11Window(window);
  scan.clock = static_cast<Atom>(in.clock_atom);
  scan.now = glfwGetTime();
  return scan;
}

// When a stamp says the event was made; never after `now`, when it was read.
double made_at(const XInput& in, const XStamp& s, double now) {
  return s.known && in.offset_read ? std::min(now, std::max(s.floor, s.seconds + in.offset)) : now;
}

XInput& input_of(GLFWwindow* window) { return *static_cast<XInput*>(glfwGetWindowUserPointer(window)); }

int glfw_key_of(XInput& in, unsigned keycode) {
  if (!in.glfw_keys_read) {
    std::fill(std::begin(in.glfw_keys), std::end(in.glfw_keys), GLFW_KEY_UNKNOWN);
    for (int k = GLFW_KEY_SPACE; k <= GLFW_KEY_LAST; ++k) {
      const int code = glfwGetKeyScancode(k);
      if (code > 0 && code < 256) in.glfw_keys[code] = k;
    }
    in.glfw_keys_read = true;
  }
  return keycode < 256 ? in.glfw_keys[keycode] : GLFW_KEY_UNKNOWN;
}

// The key stamps before `upto` that no callback took: presses GLFW dropped
// (it still gives their characters), given to the queue, and the releases of those.
void give_dropped_keys(XInput& in, std::deque<XStamp>::iterator upto) {
  const double now = glfwGetTime();
  std::deque<XStamp> rest;
  for (auto it = in.waiting.begin(); it != upto; ++it) {
    if (it->button != kKey || it->keycode >= 256) {
      rest.push_back(*it);
      continue;
    }
    const int key = glfw_key_of(in, it->keycode);
    if (key == GLFW_KEY_UNKNOWN || !it->again) continue;
    InputEvent e;
    e.kind = InputEvent::Key;
    e.code = key;
    e.action = !it->press ? GLFW_RELEASE : it->repeat ? GLFW_REPEAT : GLFW_PRESS;
    e.time = made_at(in, *it, now);
    in.queue->push(e);
  }
  rest.insert(rest.end(), upto, in.waiting.end());
  in.waiting.swap(rest);
}

// Before a callback's event: the key events GLFW dropped before its stamp
// (the first of a button's event, of a key's by its keycode, of those GLFW
// gives). An event without one (a release GLFW makes when the focus leaves)
// tells nothing of where it lies.
void give_dropped_keys_before(XInput& in, int button, int keycode, bool press) {
  auto it = std::find_if(in.waiting.begin(), in.waiting.end(), [&](const XStamp& s) {
    return s.button == button && s.press == press && !s.again &&
           (button != kKey || static_cast<int>(s.keycode) == keycode);
  });
  if (it != in.waiting.end()) give_dropped_keys(in, it);
}

void queued_key_callback(GLFWwindow* window, int key, int scancode, int action, int) {
  // The modifiers are keys of their own in the queue.
  XInput& in = input_of(window);
  const bool press = action != GLFW_RELEASE;
  if (scancode >= 0 && scancode < 256) give_dropped_keys_before(in, kKey, scancode, press);
  in.key_event_open = press;
  InputEvent e;
  e.kind = InputEvent::Key;
  e.code = key;
  e.action = action;
  e.time = in.last_key_time = key_made(in, scancode, press, glfwGetTime());
  in.queue->push(e);
}

void queued_char_callback(GLFWwindow* window, unsigned int c) {
  XInput& in = input_of(window);
  if (!in.key_event_open) {
    // The character of a press GLFW dropped: that press, the first waiting, comes first.
    auto it = std::find_if(in.waiting.begin(), in.waiting.end(),
                           [](const XStamp& s) { return s.button == kKey && s.press; });
    if (it != in.waiting.end() && it->again) {
      in.last_key_time = made_at(in, *it, glfwGetTime());
      give_dropped_keys(in, it + 1);
    }
    in.key_event_open = true;
  }
  InputEvent e;
  e.kind = InputEvent::Char;
  e.code = static_cast<int>(c);
  e.time = in.last_key_time;
  in.queue->push(e);
}

void queued_button_callback(GLFWwindow* window, int button, int action, int) {
  if (button < 0 || button > GLFW_MOUSE_BUTTON_LAST || action == GLFW_REPEAT) return;
  XInput& in = input_of(window);
  give_dropped_keys_before(in, button, 0, action == GLFW_PRESS);
  in.key_event_open = false;
  InputEvent e;
  e.kind = InputEvent::Button;
  e.code = button;
  e.action = action;
  bool own = false;
  e.time = button_made(in, button, action == GLFW_PRESS, glfwGetTime(), e.x, e.y, &own);
  e.placed = !own;
  in.queue->push(e);
}

void queued_scroll_callback(GLFWwindow* window, double dx, double dy) {
  XInput& in = input_of(window);
  give_dropped_keys_before(in, kWheel, 0, true);
  in.key_event_open = false;
  InputEvent e;
  e.kind = InputEvent::Wheel;
  e.dx = static_cast<float>(dx);
  e.dy = static_cast<float>(dy);
  e.time = wheel_made(in, glfwGetTime(), e.x, e.y);
  in.queue->push(e);
}

void queued_focus_callback(GLFWwindow* window, int focused) {
  InputEvent e;
  e.kind = InputEvent::Focus;
  e.code = focused ? 1 : 0;
  e.time = glfwGetTime();
  input_of(window).queue->push(e);
}

// The request is taken in its order, after the input made before it.
void queued_close_callback(GLFWwindow* window) {
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  InputEvent e;
  e.kind = InputEvent::Close;
  e.time = glfwGetTime();
  input_of(window).queue->push(e);
}

void pointer_callback(GLFWwindow* window, double x, double y) {
  XInput& in = input_of(window);
  in.pointer_x = x;
  in.pointer_y = y;
  if (in.prev_cursor_callback) in.prev_cursor_callback(window, x, y);
}

}  // namespace

double server_seconds(XInput& in, unsigned long stamp, double now) {
  const uint32_t ms = static_cast<uint32_t>(stamp);
  if (!in.clock_known) {
    in.clock_ms = ms;
    in.clock_read_at = now;
    in.clock_known = true;
    return ms / 1000.0;
  }
  // Where the count has come since the last stamp read, as far as the program's clock tells.
  const int64_t expected = in.clock_ms + std::llround(std::max(0.0, now - in.clock_read_at) * 1000.0);
  const int64_t count = expected + static_cast<int32_t>(ms - static_cast<uint32_t>(expected));
  if (count > in.clock_ms) {
    in.clock_ms = count;
    in.clock_read_at = now;
  }
  return static_cast<double>(count) / 1000.0;
}

void note_key(XInput& in, unsigned keycode, bool press, unsigned long stamp, double now) {
  XStamp s;
  s.button = kKey;
  s.keycode = keycode;
  s.press = press;
  const uint32_t ms = static_cast<uint32_t>(stamp);
  place_stamp(in, s, stamp, ms != 0, now);
  if (keycode < 256) {
    if (press) {
      // GLFW's own test, on 64-bit times: the first press of the key, or one after the last it took by less than 2^31 ms.
      const uint32_t last = in.glfw_press_ms[keycode];
      const bool taken = last == 0 || (ms > last && ms - last < (1u << 31));
      s.repeat = in.key_held[keycode];
      if (taken) {
        in.glfw_press_ms[keycode] = ms;
        in.glfw_down[keycode] = true;
      } else {
        // An input method's double is GLFW's to drop.
        s.again = !(in.key_held[keycode] && ms == last);
      }
      in.key_held[keycode] = true;
    } else {
      s.again = !in.glfw_down[keycode];
      in.glfw_down[keycode] = false;
      in.key_held[keycode] = false;
    }
  }
  in.waiting.push_back(s);
}

void note_clock(XInput& in, double now, unsigned long stamp) {
  const double reading = now - server_seconds(in, stamp, now);
  in.readings[in.readings_next] = reading;
  in.readings_next = (in.readings_next + 1) % XInput::kClockReadings;
  in.readings_count = std::min(in.readings_count + 1, XInput::kClockReadings);
  in.offset = *std::min_element(in.readings, in.readings + in.readings_count);
  in.offset_read = true;
}

void note_waiting_presses(XInput& in, GLFWwindow* window) {
  if (window) give_dropped_keys(in, in.waiting.end());
  in.waiting.clear();
  Display* display = glfwGetX11Display();
  if (!display || !window) return;
  XEventsQueued(display, QueuedAfterReading);
  Scan scan = scan_of(in, window, display);
  XEvent ev;
  XCheckIfEvent(display, &ev, note_event, reinterpret_cast<XPointer>(&scan));
  if (!in.waiting.empty()) {
    // The round trip reads the events sent meanwhile, which GLFW then takes too: they are scanned after those before.
    read_server_clock(display, scan);
    scan.skip = scan.seen;
    scan.seen = 0;
    scan.now = glfwGetTime();
    XCheckIfEvent(display, &ev, note_event, reinterpret_cast<XPointer>(&scan));
  }
  long removed = 0;
  while (XCheckIfEvent(display, &ev, is_clock_event, reinterpret_cast<XPointer>(&scan))) ++removed;
  // The search that found no more read what had come meanwhile.
  scan.skip = scan.seen - removed;
  scan.seen = 0;
  XCheckIfEvent(display, &ev, note_event, reinterpret_cast<XPointer>(&scan));
}

void read_clock_now(XInput& in, GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (!display || !window) return;
  Scan scan = scan_of(in, window, display);
  read_server_clock(display, scan);
}

void wait_for_input(XInput& in, GLFWwindow* window, double timeout) {
  Display* display = glfwGetX11Display();
  if (!display) {
    glfwWaitEventsTimeout(timeout);
    return;
  }
  // GLFW's own wait would hand it the events before they are read here; a reading of the clock wakes nothing.
  XEventsQueued(display, QueuedAfterFlush);
  if (!window || !other_events_queued(display, scan_of(in, window, display))) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::ceil(std::max(0.0, timeout) * 1000.0)));
  }
  note_waiting_presses(in, window);
  glfwPollEvents();
}

double button_made(XInput& in, int button, bool press, double now, float& x, float& y, bool* own) {
  if (own) *own = false;
  for (auto it = in.waiting.begin(); it != in.waiting.end(); ++it) {
    if (it->button != button || it->keycode != 0 || it->press != press) continue;
    const double t = made_at(in, *it, now);
    if (own) *own = it->own;
    x = it->x;
    y = it->y;
    in.waiting.erase(it);
    return t;
  }
  x = static_cast<float>(in.pointer_x);
  y = static_cast<float>(in.pointer_y);
  return now;
}

double wheel_made(XInput& in, double now, float& x, float& y) { return button_made(in, kWheel, true, now, x, y); }

double key_made(XInput& in, int scancode, bool press, double now) {
  for (auto it = in.waiting.begin(); it != in.waiting.end(); ++it) {
    if (it->button != kKey || static_cast<int>(it->keycode) != scancode || it->press != press || it->again) continue;
    const double t = made_at(in, *it, now);
    in.waiting.erase(it);
    return t;
  }
  return now;
}

void queue_window_input(GLFWwindow* window, XInput& in, InputReplay& queue) {
  // The backend's own callbacks would hand these to ImGui at once: they wait in the replay.
  in.queue = &queue;
  glfwSetWindowUserPointer(window, &in);
  glfwSetKeyCallback(window, queued_key_callback);
  glfwSetCharCallback(window, queued_char_callback);
  glfwSetMouseButtonCallback(window, queued_button_callback);
  glfwSetScrollCallback(window, queued_scroll_callback);
  glfwSetWindowFocusCallback(window, queued_focus_callback);
  glfwSetWindowCloseCallback(window, queued_close_callback);
  in.prev_cursor_callback = glfwSetCursorPosCallback(window, pointer_callback);
}

}  // namespace lumra_gui
