// Presses in a row, counted from the times and places the presses were made.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "click_times.h"
#include "input_replay.h"

using lumra_gui::ClickRun;
using lumra_gui::count_click;

TEST(CountClick, ByTheTimesAndPlacesOfThePresses) {
  const struct {
    double time;
    float x, y;
    int want;
  } presses[] = {
      {10.00, 100, 100, 1},
      {10.25, 100, 100, 2},  // within 0.3 s
      {10.50, 103, 104, 3},  // 5 px away, 0.25 s after the last press
      {10.85, 103, 104, 1},  // 0.35 s after it
      {11.00, 109, 104, 1},  // 6 px away
      {11.10, 109, 104, 2},
      {20.00, 109, 104, 1},
  };
  ClickRun run;
  for (const auto& p : presses)
    EXPECT_EQ(count_click(run, p.time, p.x, p.y, 0.3, 6.0f), p.want) << p.time;
}

TEST(PressStampKnown, ASentPressOrOneBeforeTheLastIsJudgedByTheProgramsClock) {
  using lumra_gui::press_stamp_known;
  const struct {
    uint32_t stamp, last;
    bool have_last, want;
  } cases[] = {
      {0, 0, false, false},                    // CurrentTime of a sent event, first press
      {0, 5000, true, false},                  // ... after a real press
      {0, 0xF0000000u, true, false},           // ... not taken for the clock's wrap
      {5000, 0, false, true},                  // the first press
      {5000, 5000, true, true},                // at the same millisecond
      {6500, 5000, true, true},
      {4000, 5000, true, false},               // before the press before it
      {0x00000010u, 0xFFFFFF00u, true, true},  // after the wrap
      {0xFFFFFF00u, 0x00000010u, true, false}, // before it, across the wrap
  };
  for (const auto& c : cases)
    EXPECT_EQ(press_stamp_known(c.stamp, c.last, c.have_last), c.want) << c.stamp << " after " << c.last;
}

// The X side's record: the clock's offset is the least read (each reading is
// late by its round trip), and each callback takes the first stamp of its
// event, never later than the callback itself.
TEST(XInput, EachEventTakesItsStampOnTheProgramsClock) {
  using lumra_gui::XStamp;
  lumra_gui::XInput in;
  lumra_gui::note_clock(in, 10.050, 5000);  // server 5.000 s
  lumra_gui::note_clock(in, 11.002, 6000);  // a quicker round trip
  lumra_gui::note_clock(in, 12.500, 7000);  // a slow one
  EXPECT_NEAR(in.offset, 5.002, 1e-9);

  const auto key = [](unsigned code, bool press, bool known, double seconds) {
    XStamp s;
    s.button = XStamp::kKey;
    s.keycode = code;
    s.press = press;
    s.known = known;
    s.seconds = seconds;
    return s;
  };
  XStamp click;
  click.button = 0;
  click.press = true;
  click.known = true;
  click.seconds = 5.2;
  click.x = 40;
  click.y = 60;
  in.waiting = {key(38, true, true, 5.5), key(38, false, true, 5.6), key(39, true, true, 9.0), key(40, true, false, 0), click};
  in.pointer_x = 300;
  in.pointer_y = 400;
  const struct {
    const char* what;
    int code;
    bool press;
    double want;
  } keys[] = {
      {"a release is not the press", 38, false, 10.602},
      {"the press", 38, true, 10.502},
      {"taken once: the next is the callback's time", 38, true, 20.0},
      {"a stamp that reads later than the callback", 39, true, 14.0},
      {"a stamp of no time", 40, true, 20.0},
  };
  for (const auto& k : keys) {
    const double now = k.code == 39 ? 14.0 : 20.0;
    EXPECT_NEAR(lumra_gui::key_made(in, k.code, k.press, now), k.want, 1e-9) << k.what;
  }
  float x = 0, y = 0;
  EXPECT_NEAR(lumra_gui::button_made(in, 0, true, 20.0, x, y), 10.202, 1e-9);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 60);
  EXPECT_TRUE(in.waiting.empty());
  // None waiting: where GLFW saw the pointer last, now.
  EXPECT_EQ(lumra_gui::button_made(in, 0, false, 21.0, x, y), 21.0);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 400);
}

// Which key events GLFW drops (a press in the millisecond of the press
// before, after its release, and then its release): those are given to the
// queue from their stamps, an input method's double press is not.
TEST(XInput, KeyEventsGLFWDropsAreKnownFromTheirStamps) {
  const struct {
    const char* what;
    std::vector<std::tuple<unsigned, bool, unsigned long>> events;  // keycode, press, ms
    std::vector<bool> dropped;
  } cases[] = {
      {"two presses in one millisecond", {{22, true, 500}, {22, false, 500}, {22, true, 500}, {22, false, 500}},
       {false, false, true, true}},
      {"a millisecond apart", {{22, true, 500}, {22, false, 500}, {22, true, 501}, {22, false, 501}},
       {false, false, false, false}},
      {"an input method's double, before the release", {{22, true, 500}, {22, true, 500}, {22, false, 500}},
       {false, false, false}},
      {"another key in between does not count", {{22, true, 500}, {22, false, 500}, {23, true, 500}, {22, true, 500}},
       {false, false, false, true}},
      {"a sent event (no time)", {{22, true, 0}, {22, false, 0}, {22, true, 0}}, {false, false, false}},
      {"a sent press after a stamped one, and its release",
       {{22, true, 500}, {22, false, 500}, {22, true, 0}, {22, false, 0}, {22, true, 600}},
       {false, false, true, true, false}},
      {"a press after the clock's wrap: GLFW's times do not wrap",
       {{22, true, 0xFFFFF000u}, {22, false, 0xFFFFF010u}, {22, true, 0x10}, {22, false, 0x20}, {22, true, 0x30}},
       {false, false, true, true, true}},
      {"... a key first pressed after it is GLFW's",
       {{22, true, 0xFFFFF000u}, {23, true, 0x10}, {23, false, 0x20}, {23, true, 0x30}},
       {false, false, false, false}},
      {"a press 2^31 ms or more after the last GLFW took", {{22, true, 1000}, {22, false, 1001}, {22, true, 0x80000400u}},
       {false, false, true}},
      {"a repeat across the wrap, and the release GLFW takes", {{22, true, 0xFFFFFFF0u}, {22, true, 0x10}, {22, false, 0x20}},
       {false, true, false}},
  };
  for (const auto& c : cases) {
    lumra_gui::XInput in;
    std::vector<bool> dropped;
    for (const auto& [code, press, ms] : c.events) {
      lumra_gui::note_key(in, code, press, ms, 1.0);
      dropped.push_back(in.waiting.back().again);
    }
    EXPECT_EQ(dropped, c.dropped) << c.what;
  }
}

// The server's count from the first stamp read, whatever it is, across any
// number of wraps of its 32-bit clock, read in time or late.
TEST(XInput, TheServersClockIsFollowedAcrossItsWraps) {
  constexpr uint32_t kWrap = 0xFFFFFFFFu;
  const struct {
    const char* what;
    std::vector<std::tuple<uint32_t, double, double>> reads;  // stamp, read at (program clock), want (s, from the first)
  } cases[] = {
      {"an ordinary start", {{5000, 1.0, 0}, {6000, 2.0, 1.0}, {5500, 2.1, 0.5}}},
      {"a start past 2^31", {{0x80000000u + 45000, 1.0, 0}, {0x80000000u + 46000, 2.0, 1.0}}},
      {"a start 45 s before the wrap, stamps after it", {{kWrap - 45000, 1.0, 0}, {200, 46.2, 45.201}, {300, 46.3, 45.301}}},
      {"a stamp from before the wrap read after one from after it", {{kWrap - 100, 1.0, 0}, {400, 1.6, 0.501}, {kWrap - 50, 1.7, 0.05}}},
      {"the wrap during a wait: both read 10 s late", {{kWrap - 1000, 1.0, 0}, {kWrap - 500, 11.6, 0.5}, {500, 11.6, 1.501}}},
      {"three wraps, each stamp read as it comes", {{10, 1.0, 0}, {0x7FFFFFFFu, 2147484.0, 2147483.637},
        {10, 4294968.3, 4294967.296}, {0x7FFFFFFFu, 6442451.0, 6442450.933}, {10, 8589935.6, 8589934.592},
        {0x7FFFFFFFu, 10737419.0, 10737418.229}, {10, 12884903.0, 12884901.888}}},
      {"60 days without a stamp, as the program's clock tells", {{1000, 1.0, 0}, {889033704u, 1.0 + 60 * 86400.0, 60 * 86400.0}}},
  };
  for (const auto& c : cases) {
    lumra_gui::XInput in;
    const double first = c.reads.empty() ? 0 : std::get<0>(c.reads.front()) / 1000.0;
    for (const auto& [stamp, at, want] : c.reads)
      EXPECT_NEAR(lumra_gui::server_seconds(in, stamp, at) - first, want, 1e-6) << c.what << ": " << stamp;
  }
}

// A reading of the clock that came out too small (an offset gone wrong) is
// forgotten once as many readings as are kept have come after it.
TEST(XInput, AWrongOffsetIsForgotten) {
  lumra_gui::XInput in;
  lumra_gui::note_clock(in, 10.001, 5000);
  lumra_gui::note_clock(in, 11.001, 7000);  // a second too early
  EXPECT_NEAR(in.offset, 4.001, 1e-9);
  for (int i = 1; i < lumra_gui::XInput::kClockReadings; ++i) lumra_gui::note_clock(in, 11.0 + i, 6000 + 1000 * i);
  EXPECT_NEAR(in.offset, 4.001, 1e-9);
  lumra_gui::note_clock(in, 27.002, 22000);
  EXPECT_NEAR(in.offset, 5.0, 1e-9);
}

// Keys through the X side into the queue with a dialog on the screen since
// 10.5 s (the program's clock): the key made after it was shown answers it,
// the one made before (the control) does not, wherever the server's clock
// stood at the start and whenever it wraps; read at once or after a wait.
TEST(XInput, AKeyMadeAfterTheDialogWasShownAnswersItWhereverTheServersClockStands) {
  constexpr uint32_t kWrap = 0xFFFFFFFFu;
  const struct {
    const char* what;
    uint32_t start;  // the server's clock at 10 s
    double read;     // when the program reads the keys
  } cases[] = {
      {"an ordinary clock", 5000, 11.1},
      {"a start past 2^31", 0x80000000u + 45000, 11.1},
      {"a start 45 s before the wrap, the dialog and the keys after it", kWrap - 45000, 56.1},
      {"the wrap while the dialog shows", kWrap - 700, 11.1},
      {"the wrap during a wait, before and after the dialog", kWrap - 700, 16.0},
  };
  for (const auto& c : cases) {
    const double shown = c.read > 50 ? 55.5 : 10.5;
    auto stamp = [&](double t) { return static_cast<uint32_t>(c.start + static_cast<uint32_t>(std::llround((t - 10.0) * 1000))); };
    lumra_gui::XInput in;
    lumra_gui::note_clock(in, 10.0005, c.start);
    lumra_gui::InputReplay r;
    lumra_gui::ShownFrame screen;
    screen.shown_at = 9.9;
    r.shown(screen);
    screen.popups = {99};
    screen.shown_at = shown;
    r.shown(screen);
    // The scan of the queue, its reading of the clock, then GLFW's callbacks.
    const std::tuple<unsigned, int, double> keys[] = {
        {57, GLFW_KEY_N, shown - 0.2}, {58, GLFW_KEY_M, shown + 0.5}};
    for (const auto& [code, key, made] : keys) {
      lumra_gui::note_key(in, code, true, stamp(made), c.read);
      lumra_gui::note_key(in, code, false, stamp(made + 0.05), c.read);
    }
    lumra_gui::note_clock(in, c.read + 0.0005, stamp(c.read));
    for (const auto& [code, key, made] : keys)
      for (bool press : {true, false}) {
        lumra_gui::InputEvent e;
        e.kind = lumra_gui::InputEvent::Key;
        e.code = key;
        e.action = press ? GLFW_PRESS : GLFW_RELEASE;
        e.time = lumra_gui::key_made(in, code, press, c.read);
        r.push(e);
      }
    bool early = false, late = false;
    for (int n = 0; n < 10; ++n) {
      const lumra_gui::FrameInput f = r.next_frame();
      early |= f.keys[GLFW_KEY_N];
      late |= f.keys[GLFW_KEY_M];
    }
    EXPECT_FALSE(early) << c.what << ": the key made before the dialog was shown";
    EXPECT_TRUE(late) << c.what << ": the key made after";
  }
}

// A key sent to the window (stamp 0) takes its place after the stamped event
// before it, never the time the program read it: sent before the dialog was
// shown, it does not answer it; sent after a stamp made once it was shown
// (the control), it does.
TEST(XInput, ASentKeyIsJudgedByItsPlaceAmongTheStampedEvents) {
  const struct {
    const char* what;
    double stamped_before;  // a stamped key made then (the program's clock), before the sent one
    bool answers;
  } cases[] = {
      {"sent after a click made before the dialog was shown", 10.2, false},
      {"sent after a key made once it was shown", 10.7, true},
  };
  for (const auto& c : cases) {
    lumra_gui::XInput in;
    lumra_gui::note_clock(in, 10.0005, 5000);
    lumra_gui::InputReplay r;
    lumra_gui::ShownFrame screen;
    screen.shown_at = 9.9;
    r.shown(screen);
    screen.popups = {99};
    screen.shown_at = 10.5;
    r.shown(screen);
    const auto stamp = static_cast<uint32_t>(5000 + std::llround((c.stamped_before - 10.0) * 1000));
    lumra_gui::note_key(in, 40, true, stamp, 11.0);
    lumra_gui::note_key(in, 40, false, stamp + 10, 11.0);
    lumra_gui::note_key(in, 57, true, 0, 11.0);
    lumra_gui::note_key(in, 57, false, 0, 11.0);
    lumra_gui::note_clock(in, 11.0005, 6000);
    EXPECT_NEAR(lumra_gui::key_made(in, 40, true, 11.0), c.stamped_before, 1e-3) << c.what;
    lumra_gui::key_made(in, 40, false, 11.0);
    lumra_gui::InputEvent e;
    e.kind = lumra_gui::InputEvent::Key;
    e.code = GLFW_KEY_N;
    e.action = GLFW_PRESS;
    e.time = lumra_gui::key_made(in, 57, true, 11.0);
    EXPECT_NEAR(e.time, c.stamped_before + 0.01, 1e-3) << c.what;
    r.push(e);
    e.action = GLFW_RELEASE;
    e.time = lumra_gui::key_made(in, 57, false, 11.0);
    r.push(e);
    bool given = false;
    for (int n = 0; n < 4; ++n) given |= r.next_frame().keys[GLFW_KEY_N];
    EXPECT_EQ(given, c.answers) << c.what;
  }
}
