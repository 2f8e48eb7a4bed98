// The watch over the window while a session call holds it.
#include "busy_cursor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include <chrono>

extern "C" {
GLFWAPI Display* glfwGetX11Display(void);
GLFWAPI Window glfwGetX11Window(GLFWwindow* window);
}

namespace lumra_gui {

namespace {
// Also the grain of the delay: counted from the last check that reset it, six waits make 240 ms,
// short of kDelay's 250, so the watch appears at about 280 ms.
constexpr auto kPoll = std::chrono::milliseconds(40);
}

// Does nothing while a thread runs. The fields are set before the thread exists, so it reads them
// without a race; `in_flight` must stay valid until stop() has joined it.
void BusyCursor::start(GLFWwindow* window, const std::atomic<bool>* in_flight) {
  Display* ui = glfwGetX11Display();
  if (!ui || !window || thread_.joinable()) return;
  Display* own = XOpenDisplay(DisplayString(ui));
  if (!own) return;
  display_ = own;
  window_ = glfwGetX11Window(window);
  watch_ = XCreateFontCursor(own, XC_watch);
  in_flight_ = in_flight;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void BusyCursor::put_back() {
  // Spares ordinary frames the round trip of XSync.
  if (!shown_) return;
  shown_ = false;
  Display* d = static_cast<Display*>(display_);
  XUndefineCursor(d, window_);
  // Before the frame's own pointer is set through the other connection.
  XSync(d, False);
}

void BusyCursor::turn() {
  if (!display_) return;
  std::lock_guard<std::mutex> lock(mu_);
  ++turns_;
  put_back();
}

void BusyCursor::run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mu_);
  unsigned long turn_seen = turns_;
  Clock::time_point since = Clock::now();
  while (!stopping_) {
    // The wait releases mu_, which lets turn() in; an early wake only brings the next check
    // forward.
    wake_.wait_for(lock, kPoll);
    if (stopping_) break;
    const Clock::time_point now = Clock::now();
    const bool busy = in_flight_->load();
    if (!busy || turns_ != turn_seen) {
      // A call that ended, or one beside frames that go on, holds nothing.
      turn_seen = turns_;
      since = now;
      if (!busy) put_back();
    } else if (!shown_ && std::chrono::duration<double>(now - since).count() >= kDelay) {
      Display* d = static_cast<Display*>(display_);
      XDefineCursor(d, window_, watch_);
      // This thread reads no events, so without a flush the request could sit in Xlib's buffer.
      XFlush(d);
      shown_ = true;
    }
  }
}

void BusyCursor::stop() {
  if (!display_) return;
  {
    // Released before the join, since run() needs mu_ to leave its wait.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    put_back();
  }
  Display* d = static_cast<Display*>(display_);
  XFreeCursor(d, watch_);
  XCloseDisplay(d);
  // Makes a second stop(), such as the destructor's, return at once.
  display_ = nullptr;
}

}  // namespace lumra_gui
