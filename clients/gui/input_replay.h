// The input each frame gives ImGui, from the events as they were made.
//
// ImGui sees input only as the state at each frame's start. Events wait in
// the queue in the order they were made (keys, characters, buttons, the
// wheel, the focus and the close request) and each frame takes a share:
// - at most one change (a key press or repeat, a button press or release, a
//   turn of the wheel, a focus change, the close request), after the key
//   releases made before it and with the characters that follow it, so the
//   keys seen down with a press are the ones held when it was made;
// - a button or wheel event made elsewhere than the pointer of the frame
//   before gets a frame of that move first (ImGui judges what is under the
//   pointer from the frame before too).
// A key released and pressed again is seen up in one frame and down in the
// next, so each press acts once.
// Every event remembers the frame that was on the screen when it was made.
// A key press or character made before a popup now open was first on the
// screen (after the buffer swap of the frame that first drew it), or made
// while a popup was on the screen that is gone now, acts on nothing; a press
// or a turn of the wheel made before a popup now open was on the screen acts
// on nothing either, nor one where the item (or, away from the items, the
// window or the text) under it is no longer what that frame showed there. The
// release of a dropped press is dropped with it. While the window is
// iconified nothing but a close request made after every other input is taken.
//
// The dialogs' holds live here too: the program names the dialog due in each
// frame (dialog_due). Until that dialog is on the screen the frames take only
// the input made before it became due, which acts where it was made; the rest
// waits, and once the dialog is shown it is judged by the rule above, so no
// key or click made before the dialog was seen ever answers it. The dialog
// opens in a frame after the one it became due in, given no input, and, when
// it became due over the windows (no popup open), once no input made before
// it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "imgui_ext/drawn_items.h"

struct ImGuiIO;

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
// run's when it lies within max_time seconds of the run's last press and
// closer than max_dist pixels, else 1. The run then ends with this press.
int count_click(ClickRun& run, double time, float x, float y, double max_time, float max_dist);

struct InputEvent {
  enum Kind { Key, Char, Button, Wheel, Focus, Close } kind = Key;
  int code = 0;    // GLFW key, codepoint or GLFW button; Focus: 1 gained, 0 lost
  int action = 0;  // keys and buttons: GLFW_RELEASE 0, GLFW_PRESS 1, GLFW_REPEAT 2
  double time = 0;       // when it was made, on glfwGetTime's clock
  float x = 0, y = 0;    // buttons and wheel: where it was made, in window coordinates
  float dx = 0, dy = 0;  // wheel: its offsets
  long shown = -1;       // set by push: the frame on the screen then (-1: none known)
  bool placed = false;   // a sent event's: time is the latest stamp before it, so it ends no run of clicks
};

// What one drawn frame showed: its windows front first, its open popups, the
// items that take presses and the boxes of its glyphs (the text each window
// showed where).
struct ShownWindow {
  unsigned id = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct ShownMark {
  unsigned window = 0;  // the window (its root) that drew it
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t key = 0;  // which glyph
};
struct ShownFrame {
  double shown_at = 0;
  std::vector<ShownWindow> windows;
  // Each open popup: its id in the low 32 bits, the frame it opened in above
  // (a popup opened again is another one); and those not on the screen yet
  // (ImGui hides a popup in the frame it opens in while it measures it).
  std::vector<uint64_t> popups;
  std::vector<uint64_t> measuring;
  std::vector<DrawnItem> items;
  std::vector<ShownMark> marks;
};

// One frame's share, as ImGui takes it (give_to_imgui).
struct FrameInput {
  static constexpr int kKeys = 349;  // GLFW_KEY_LAST + 1
  static constexpr int kButtons = 5;
  bool keys[kKeys] = {};
  bool repeated[kKeys] = {};  // held, and pressed again by a repeat in this frame
  bool ctrl = false, shift = false, alt = false, super = false;
  bool buttons[kButtons] = {};
  bool pos_given = false;  // else the pointer is the live one
  float x = 0, y = 0;
  float wheel = 0, wheel_h = 0;
  std::vector<unsigned> chars;
  int focus = -1;  // -1 no change, 0 lost, 1 gained
  bool close = false;
  bool acted = false;  // a key, character, button or wheel event was given
  // A press given in this frame: when and where it was made, and the presses
  // in a row it ends, counted from those times.
  struct Press {
    bool given = false;
    double time = 0;
    float x = 0, y = 0;
    int count = 0;
  } presses[kButtons];
};

class InputReplay {
 public:
  // Around a point away from the items, the text that tells what lies under
  // it: a row's height and about a button's width.
  static constexpr float kReachX = 160, kReachY = 8;
  static constexpr std::size_t kRecentFrames = 4;  // kept besides those events name

  double double_click_time = 0.30;  // ImGui's io.MouseDoubleClickTime
  float double_click_dist = 6.0f;   // io.MouseDoubleClickMaxDist
  double (*clock)() = nullptr;      // the events' clock (glfwGetTime); null: dialogs are due at 0

  // In the order the events were made.
  void push(InputEvent e);
  // Each frame once it is on the screen (after its buffer swap).
  void shown(ShownFrame f);
  // The next frame's share of the events; the events it takes or drops leave
  // the queue.
  FrameInput next_frame();
  // A frame while the window is iconified: the input waits for the window,
  // but a close request with no input before it is taken.
  FrameInput iconified_frame();
  // After ImGui::NewFrame: the pointer that frame had (the live one when none was given).
  void pointer_seen(float x, float y) {
    pos_x_ = x;
    pos_y_ = y;
  }
  bool waiting() const { return !events_.empty(); }
  // When the oldest event still waiting was made; 1e300 when none waits.
  double oldest_made() const;

  // The dialog due in the frame being drawn (ImGui's `frame`), named by
  // `what` (each error and each prompt is a dialog of its own; empty: none)
  // and by the id of its popup; `over_windows`: no popup is open. Called in
  // each frame before the dialogs are drawn, and again after them for one
  // their answers raised. Answers whether it is another dialog than the one
  // due before.
  bool dialog_due(const std::string& what, unsigned popup, bool over_windows, int frame);
  // Whether the dialog due may open in the frame being drawn.
  bool dialog_may_open(int frame) const;
  // How many times another dialog has become due.
  long dialogs_raised() const { return raised_; }

 private:
  struct Under {
    unsigned window = 0;
    uint64_t item = 0;  // the item's identity, else the text around the point
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the item's place
    bool operator==(const Under& o) const {
      return window == o.window && item == o.item && x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
  };
  const ShownFrame* frame(long serial) const;  // the oldest kept for one no longer kept
  static Under under(const ShownFrame& f, float x, float y);
  bool stale(const InputEvent& e) const;
  void snapshot(FrameInput& out) const;
  double first_shown(uint64_t popup) const;  // 1e300: not on the screen

  // The dialog due: since when and from which frame, whether no popup was
  // open then, and whether it has been on the screen.
  struct DueDialog {
    std::string what;
    unsigned popup = 0;
    double since = 0;
    int frame = -1;
    bool over_windows = false;
    bool shown = false;
  } due_;
  long raised_ = 0;
  // The popups open now, each with when it was first on the screen (1e300: not yet).
  std::vector<std::pair<uint64_t, double>> popups_shown_;
  bool acted_ = false;  // the last frame was given a key, character, button or wheel event

  std::deque<InputEvent> events_;
  std::deque<ShownFrame> frames_;
  long first_serial_ = 0;  // of frames_.front()
  bool keys_[FrameInput::kKeys] = {};
  bool buttons_[FrameInput::kButtons] = {};
  bool dropped_[FrameInput::kButtons] = {};  // the press was dropped: so is its release
  bool key_dropped_[FrameInput::kKeys] = {};  // the press was dropped: so are its repeats
  bool dropping_chars_ = false;              // of a dropped key press
  bool replaying_ = false;                   // the pointer is the last given event's
  float pos_x_ = -1e30f, pos_y_ = -1e30f;    // the pointer of the last frame
  ClickRun runs_[FrameInput::kButtons];
};

// Before ImGui::NewFrame, after the backend's: the frame's share into io.
// ImGui's own repeat of a held key is held back; the X server's repeats count.
void give_to_imgui(const FrameInput& in, ImGuiIO& io);
// After ImGui::NewFrame: the counts of the clicks in a row from the presses'
// own times; the left press's time, or 1e300 without one.
double count_clicks(const FrameInput& in, ImGuiIO& io);
// After ImGui::Render: what the frame shows, shown at `shown_at`.
ShownFrame shown_frame(double shown_at);

}  // namespace lumra_gui
