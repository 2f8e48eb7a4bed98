// The frames' share of the input queue, and its way into ImGui.
//
// Index:
//   the queue and its frames
//   what a shown frame showed under a point
//   into ImGui and out of it
#include "input_replay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumra_gui {

namespace {

constexpr int kRelease = 0, kPress = 1, kRepeat = 2;

uint64_t mix(uint64_t h) {
  h += 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

uint64_t pixel(float v) { return static_cast<uint64_t>(static_cast<int64_t>(std::lround(v)) & 0xFFFF); }

}  // namespace

// ---------------------------------------------------------------- the queue and its frames

int count_click(ClickRun& run, double time, float x, float y, double max_time, float max_dist) {
  const float dx = x - run.x, dy = y - run.y;
  // Either way: a press placed among the stamps may come out a little before the last.
  const bool repeat = std::abs(time - run.time) < max_time && dx * dx + dy * dy < max_dist * max_dist;
  run.count = repeat ? run.count + 1 : 1;
  run.time = time;
  run.x = x;
  run.y = y;
  return run.count;
}

void InputReplay::push(InputEvent e) {
  e.shown = -1;
  if (!frames_.empty()) {
    e.shown = first_serial_;  // older than every frame kept: the oldest
    for (std::size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i].shown_at <= e.time) e.shown = first_serial_ + static_cast<long>(i);
  }
  events_.push_back(e);
}

double InputReplay::oldest_made() const {
  double t = 1e300;
  for (const InputEvent& e : events_) t = std::min(t, e.time);
  return t;
}

void InputReplay::shown(ShownFrame f) {
  std::vector<std::pair<uint64_t, double>> popups;
  for (uint64_t p : f.popups) {
    const bool drawn = std::find(f.measuring.begin(), f.measuring.end(), p) == f.measuring.end();
    popups.emplace_back(p, std::min(first_shown(p), drawn ? f.shown_at : 1e300));
  }
  popups_shown_.swap(popups);
  for (const auto& [p, at] : popups_shown_)
    if (static_cast<unsigned>(p) == due_.popup && at >= due_.since && at < 1e300) due_.shown = true;
  frames_.push_back(std::move(f));
  const long newest = first_serial_ + static_cast<long>(frames_.size()) - 1;
  long keep_from = newest - static_cast<long>(kRecentFrames) + 1;
  for (const InputEvent& e : events_)
    if (e.shown >= 0) keep_from = std::min(keep_from, e.shown);
  while (first_serial_ < keep_from && frames_.size() > 1) {
    frames_.pop_front();
    ++first_serial_;
  }
}

const ShownFrame* InputReplay::frame(long serial) const {
  if (frames_.empty()) return nullptr;
  const long i = std::max(0L, serial - first_serial_);
  return &frames_[std::min(static_cast<std::size_t>(i), frames_.size() - 1)];
}

double InputReplay::first_shown(uint64_t popup) const {
  for (const auto& [p, at] : popups_shown_)
    if (p == popup) return at;
  return 1e300;
}

bool InputReplay::stale(const InputEvent& e) const {
  const bool typed = e.kind == InputEvent::Key || e.kind == InputEvent::Char;
  const bool aimed = (e.kind == InputEvent::Button && e.action == kPress) || e.kind == InputEvent::Wheel;
  if (!typed && !aimed) return false;
  // Made before a popup open now was on the screen (or while it is not yet): never its answer.
  for (const auto& [p, at] : popups_shown_)
    if (e.time < at) return true;
  if (frames_.empty() || e.shown < 0) return false;
  const ShownFrame& now = frames_.back();
  const ShownFrame& then = *frame(e.shown);
  if (&then == &now) return false;
  if (typed) {
    // Typed at a popup that is gone: not for what it uncovered.
    for (uint64_t p : then.popups)
      if (std::find(now.popups.begin(), now.popups.end(), p) == now.popups.end()) return true;
    return false;
  }
  return !(under(then, e.x, e.y) == under(now, e.x, e.y));
}

bool InputReplay::dialog_due(const std::string& what, unsigned popup, bool over_windows, int frame) {
  if (what == due_.what) return false;
  due_.what = what;
  due_.popup = popup;
  due_.since = clock ? clock() : 0;
  due_.frame = frame;
  due_.over_windows = over_windows;
  due_.shown = false;
  ++raised_;
  return true;
}

bool InputReplay::dialog_may_open(int frame) const {
  if (due_.what.empty()) return true;
  // Its own frame read its input before it was due; a frame given input acts on that input.
  if (due_.frame == frame || acted_) return false;
  return !(due_.over_windows && oldest_made() < due_.since);
}

void InputReplay::snapshot(FrameInput& out) const {
  std::copy(std::begin(keys_), std::end(keys_), out.keys);
  std::copy(std::begin(buttons_), std::end(buttons_), out.buttons);
  out.shift = keys_[340] || keys_[344];  // GLFW's left and right modifier keys
  out.ctrl = keys_[341] || keys_[345];
  out.alt = keys_[342] || keys_[346];
  out.super = keys_[343] || keys_[347];
  out.pos_given = replaying_;
  out.x = pos_x_;
  out.y = pos_y_;
}

FrameInput InputReplay::next_frame() {
  // Until the dialog due is on the screen, the input made since it was due waits.
  const double made_before = !due_.what.empty() && !due_.shown ? due_.since : 1e300;
  FrameInput out;
  bool changed = false;      // the frame has its one change
  bool taken = false;        // anything at all
  bool aimed_given = false;  // a button or wheel event
  bool wheel_turned = false;
  bool released[FrameInput::kKeys] = {};  // in this frame: a press of the key waits for the next
  while (!events_.empty()) {
    const InputEvent e = events_.front();
    if (e.time >= made_before) break;
    if (e.kind == InputEvent::Char) {
      if (!dropping_chars_ && !stale(e)) {
        out.chars.push_back(static_cast<unsigned>(e.code));
        out.acted = taken = true;
      }
      events_.pop_front();
      continue;
    }
    dropping_chars_ = false;
    if (e.kind == InputEvent::Key) {
      if (e.code < 0 || e.code >= FrameInput::kKeys) {
        events_.pop_front();
        continue;
      }
      if (e.action == kRelease) {
        // A release after the press would be seen with the press: the next frame's.
        if (changed) break;
        keys_[e.code] = false;
        key_dropped_[e.code] = false;
        released[e.code] = true;
      } else {
        // The window system's repeats of a dropped press go with it.
        if ((e.action == kRepeat && key_dropped_[e.code]) || stale(e)) {
          key_dropped_[e.code] = true;
          dropping_chars_ = true;
          events_.pop_front();
          continue;
        }
        // Released in this frame: ImGui must see it up before it is down again.
        if (changed || released[e.code]) break;
        if (e.action == kRepeat && keys_[e.code]) out.repeated[e.code] = true;
        keys_[e.code] = true;
        key_dropped_[e.code] = false;
        out.acted = changed = true;
      }
      taken = true;
      events_.pop_front();
      continue;
    }
    if (e.kind == InputEvent::Button || e.kind == InputEvent::Wheel) {
      const bool button = e.kind == InputEvent::Button;
      if (button && (e.code < 0 || e.code >= FrameInput::kButtons)) {
        events_.pop_front();
        continue;
      }
      if (button && e.action == kRelease && dropped_[e.code]) {
        dropped_[e.code] = false;
        events_.pop_front();
        continue;
      }
      if ((!button || e.action == kPress) && stale(e)) {
        if (button) dropped_[e.code] = true;
        events_.pop_front();
        continue;
      }
      const bool same_place = e.x == pos_x_ && e.y == pos_y_;
      const bool more_wheel = wheel_turned && !button && same_place;
      if (changed && !more_wheel) break;
      if (!same_place) {
        // A frame of the move first; the event waits for the next.
        if (taken) break;
        replaying_ = true;
        pos_x_ = e.x;
        pos_y_ = e.y;
        break;
      }
      if (button) {
        buttons_[e.code] = e.action == kPress;
        if (e.action == kPress) {
          const double within = e.placed ? 0.0 : double_click_time;
          const int n = count_click(runs_[e.code], e.time, e.x, e.y, within, double_click_dist);
          out.presses[e.code] = {true, e.time, e.x, e.y, n};
        }
      } else {
        out.wheel += e.dy;
        out.wheel_h += e.dx;
        wheel_turned = true;
      }
      replaying_ = true;
      out.acted = aimed_given = changed = taken = true;
      events_.pop_front();
      continue;
    }
    // The focus and the close request: each a change of its own, in its place.
    if (changed) break;
    if (e.kind == InputEvent::Focus) {
      out.focus = e.code != 0 ? 1 : 0;
      // ImGui lets go of every key when the focus leaves; so does the window system.
      if (e.code == 0) {
        std::fill(std::begin(keys_), std::end(keys_), false);
        std::fill(std::begin(key_dropped_), std::end(key_dropped_), false);
      }
    } else {
      out.close = true;
    }
    changed = taken = true;
    events_.pop_front();
  }
  if (!aimed_given && events_.empty()) replaying_ = false;
  snapshot(out);
  acted_ = out.acted;
  return out;
}

FrameInput InputReplay::iconified_frame() {
  FrameInput out;
  acted_ = false;
  // A focus change may come before it: it keeps its place among the input.
  auto it = std::find_if(events_.begin(), events_.end(), [](const InputEvent& e) { return e.kind != InputEvent::Focus; });
  if (it != events_.end() && it->kind == InputEvent::Close) {
    events_.erase(it);
    out.close = true;
  }
  snapshot(out);
  return out;
}

// ---------------------------------------------------------------- what a shown frame showed under a point

InputReplay::Under InputReplay::under(const ShownFrame& f, float x, float y) {
  Under u;
  for (const ShownWindow& w : f.windows)
    if (x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1) {
      u.window = w.id;
      break;
    }
  if (u.window == 0) return u;
  // The item drawn last over the point (a row, a tab, a button), with its place.
  for (auto it = f.items.rbegin(); it != f.items.rend(); ++it)
    if (it->window == u.window && x >= it->x0 && x < it->x1 && y >= it->y0 && y < it->y1) {
      u.item = mix(it->id);
      u.x0 = it->x0;
      u.y0 = it->y0;
      u.x1 = it->x1;
      u.y1 = it->y1;
      return u;
    }
  // Else the text around it: a sum, so the order the glyphs were drawn in does not count.
  for (const ShownMark& m : f.marks) {
    if (m.window != u.window || m.x1 < x - kReachX || m.x0 > x + kReachX || m.y1 < y - kReachY ||
        m.y0 > y + kReachY)
      continue;
    u.item += mix(mix(mix(m.key) ^ pixel(m.x0) ^ (pixel(m.y0) << 16)) ^ pixel(m.x1) ^ (pixel(m.y1) << 16));
  }
  return u;
}

// ---------------------------------------------------------------- into ImGui and out of it

void give_to_imgui(const FrameInput& in, ImGuiIO& io) {
  // A held key's time stays below io.KeyRepeatDelay by this frame's time:
  // ImGui never repeats it itself, a repeat from the window system presses it again.
  const float held = std::max(1e-6f, std::min(0.1f, io.KeyRepeatDelay - io.DeltaTime - 1e-3f));
  for (int k = 0; k < FrameInput::kKeys; ++k) {
    io.KeysDown[k] = in.keys[k];
    if (in.repeated[k])
      io.KeysDownDuration[k] = -1.0f;
    else if (in.keys[k] && io.KeysDownDuration[k] > held)
      io.KeysDownDuration[k] = held;
  }
  io.KeyCtrl = in.ctrl;
  io.KeyShift = in.shift;
  io.KeyAlt = in.alt;
  io.KeySuper = in.super;
  for (int b = 0; b < FrameInput::kButtons; ++b) io.MouseDown[b] = in.buttons[b];
  if (in.pos_given) io.MousePos = ImVec2(in.x, in.y);
  io.MouseWheel += in.wheel;
  io.MouseWheelH += in.wheel_h;
  for (unsigned c : in.chars) io.AddInputCharacter(c);
  if (in.focus >= 0) io.AddFocusEvent(in.focus != 0);
}

double count_clicks(const FrameInput& in, ImGuiIO& io) {
  double left = 1e300;
  for (int b = 0; b < FrameInput::kButtons; ++b) {
    const FrameInput::Press& p = in.presses[b];
    if (!p.given || !io.MouseClicked[b]) continue;
    io.MouseClickedCount[b] = static_cast<ImU16>(p.count);
    io.MouseDoubleClicked[b] = p.count == 2;
    if (b == ImGuiMouseButton_Left) left = p.time;
  }
  return left;
}

ShownFrame shown_frame(double shown_at) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  ShownFrame f;
  f.shown_at = shown_at;
  constexpr ImGuiWindowFlags kNotAimed =
      ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoMouseInputs;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!w->Active || w->Hidden || (w->Flags & kNotAimed)) continue;
    f.windows.push_back({w->ID, w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y});
  }
  // A popup closed and opened again is another dialog: the next prompt of a
  // queue. One opened in this frame is hidden while ImGui measures it.
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    const ImGuiPopupData& p = g.OpenPopupStack[i];
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(p.OpenFrameCount)) << 32 | p.PopupId;
    f.popups.push_back(key);
    if (!p.Window || !p.Window->Active || p.Window->Hidden) f.measuring.push_back(key);
  }
  f.items.swap(drawn_items());
  drawn_items().clear();

  // The glyphs: triangles of the font texture off its white pixel and its lines.
  ImFontAtlas* atlas = g.IO.Fonts;
  const ImVec2 white = atlas->TexUvWhitePixel;
  ImVec2 lines0(2, 2), lines1(-1, -1);
  if (atlas->PackIdLines >= 0) atlas->CalcCustomRectUV(atlas->GetCustomRectByIndex(atlas->PackIdLines), &lines0, &lines1);
  auto plain = [&](const ImVec2& uv) {
    return (uv.x == white.x && uv.y == white.y) ||
           (uv.x >= lines0.x && uv.x <= lines1.x && uv.y >= lines0.y && uv.y <= lines1.y);
  };
  for (int i = 0; i < g.Windows.Size; ++i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!w->Active || w->Hidden || !w->RootWindow || (w->RootWindow->Flags & ImGuiWindowFlags_Tooltip)) continue;
    const unsigned owner = w->RootWindow->ID;
    const ImDrawList* dl = w->DrawList;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != atlas->TexID) continue;
      ShownMark last;
      for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
        const ImDrawVert* v[3];
        for (int j = 0; j < 3; ++j) v[j] = &dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + k + j]];
        if (plain(v[0]->uv) && plain(v[1]->uv) && plain(v[2]->uv)) continue;
        ShownMark m;
        m.window = owner;
        m.x0 = std::max(cmd.ClipRect.x, std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}));
        m.y0 = std::max(cmd.ClipRect.y, std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}));
        m.x1 = std::min(cmd.ClipRect.z, std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}));
        m.y1 = std::min(cmd.ClipRect.w, std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}));
        if (m.x0 >= m.x1 || m.y0 >= m.y1) continue;
        const float u = std::min({v[0]->uv.x, v[1]->uv.x, v[2]->uv.x});
        const float t = std::min({v[0]->uv.y, v[1]->uv.y, v[2]->uv.y});
        m.key = static_cast<uint32_t>(mix((static_cast<uint64_t>(std::lround(u * 65536.0f)) << 32) ^
                                          static_cast<uint64_t>(std::lround(t * 65536.0f))));
        // A glyph is two triangles over one box.
        if (m.key == last.key && m.x0 == last.x0 && m.y0 == last.y0 && m.x1 == last.x1 && m.y1 == last.y1) continue;
        f.marks.push_back(m);
        last = m;
      }
    }
  }
  return f;
}

}  // namespace lumra_gui
