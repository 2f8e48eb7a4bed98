// The busy pointer: while a session call holds the window past a moment, the
// pointer over the window is X's watch. A thread with its own X connection
// shows it (the window draws no frame meanwhile, the X server still shows the
// pointer) and the next turn of the frame loop, or the end of the call, puts
// the window's own pointer back; the short calls of every frame never show it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct GLFWwindow;

namespace lumra_gui {

class BusyCursor {
 public:
  static constexpr double kDelay = 0.25;  // seconds of a call before the watch

  BusyCursor() = default;
  ~BusyCursor() { stop(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  // Watches `in_flight` (a session call runs) for the window; nothing
  // happens when the display cannot be opened.
  void start(GLFWwindow* window, const std::atomic<bool>* in_flight);
  // At each turn of the frame loop, on its thread.
  void turn();
  // Before the window is destroyed.
  void stop();

 private:
  void run();
  void put_back();  // with mu_ held

  const std::atomic<bool>* in_flight_ = nullptr;
  void* display_ = nullptr;  // the thread's own Display
  unsigned long window_ = 0;
  unsigned long watch_ = 0;
  std::mutex mu_;
  std::condition_variable wake_;
  unsigned long turns_ = 0;
  bool shown_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumra_gui
