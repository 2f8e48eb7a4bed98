// The embedded interpreter and the guarded session calls, against the real interpreter.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "error_of.h"
#include "gui_py_bridge.h"
#include "python_embed.h"
#include "test_support.h"

using namespace lumra_gui;
using test_support::embed;
using test_support::error_of;

namespace fs = std::filesystem;

// Checks how the interpreter's home is found, how Python results and exceptions come back as C++
// values and error texts, and how the guarded py_call_* helpers behave on failure and on
// overlapping calls. Apart from the home lookup and the fresh PythonEmbed objects, the cases share
// the static object behind embed(), which the global test environment initializes before the tests
// and shuts down after them. Its session keeps call counts from one test to the next, so a test
// that expects a count of 0 resets the session first.
TEST(PythonHome, NearestAncestorWithLibVersionDir) {
  const fs::path base = fs::temp_directory_path() / ("lumra_home_" + std::to_string(::getpid()));
  fs::create_directories(base / "outer/lib/python3.99");
  fs::create_directories(base / "outer/inner/lib/python3.99");
  fs::create_directories(base / "outer/inner/lib/x86_64");
  struct Case {
    fs::path lib;
    fs::path want;
  } cases[] = {
      {base / "outer/inner/lib/x86_64/libpython.so", base / "outer/inner"},
      {base / "outer/inner/libpython.so", base / "outer/inner"},
      {base / "outer/lib/libpython.so", base / "outer"},
  };
  // Only directories exist on disk, so the library paths serve as starting points. The first row
  // climbs from outer/inner/lib/x86_64 to outer/inner and must stop there, although outer also has
  // lib/python3.99.
  for (const Case& c : cases) EXPECT_EQ(find_python_home(c.lib.string(), "python3.99"), c.want.string());
  fs::remove_all(base);
}

TEST(PythonEmbed, StartsWithTheApplicationRootFirst) {
  EXPECT_EQ(embed().call_str("sys_path0"), LUMRA_TEST_SESSION_DIR);
  // The environment points PYTHONPATH at a marker path before init, so false here means the
  // interpreter ignored the variable.
  EXPECT_FALSE(embed().call_bool("pythonpath_seen"));
}

TEST(PythonEmbed, ResultConversions) {
  EXPECT_EQ(embed().call_str("returns_none"), "");
  EXPECT_EQ(embed().call_str("returns_number_text"), "");
  EXPECT_EQ(embed().call_long("returns_true"), 1);
  // The method that read as "" through call_str gives 5 here: call_str does not turn a non-text
  // result into text.
  EXPECT_EQ(embed().call_long("returns_number_text"), 5);
  EXPECT_TRUE(embed().call_bool("returns_true"));
  EXPECT_FALSE(embed().call_bool("returns_none"));
}

TEST(PythonEmbed, ErrorTexts) {
  struct Case {
    std::function<void()> call;
    std::string want;
  } cases[] = {
      {[] { embed().call_void("raises"); }, "raises: bad value"},
      {[] { embed().call_void("raises_empty"); }, "raises_empty: "},
      {[] { embed().call_str("no_such_method"); },
       "no_such_method: 'TestSession' object has no attribute 'no_such_method'"},
      {[] { embed().call_long("sys_path0"); }, "sys_path0: expected int"},
      {[] { embed().call_long("big"); }, "big: Python int too large to convert to C long"},
      {[] { PythonEmbed fresh; fresh.call_str("returns_none"); }, "PythonEmbed not initialized"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.want);
  // Nothing stays pending: the next call works.
  EXPECT_EQ(embed().call_str("returns_none"), "");
}

TEST(PythonEmbed, ShutdownOfAnUnusedObjectTwice) {
  PythonEmbed fresh;
  fresh.shutdown();
  fresh.shutdown();
  EXPECT_EQ(fresh.app, nullptr);
}

TEST(SessionCalls, ArgumentsAndResults) {
  EXPECT_EQ(py_call_s1(embed(), "returns_text", "a"), "a");
  EXPECT_EQ(py_call_s2(embed(), "returns_text", "a", "中"), "a|中");
  EXPECT_EQ(py_call_s3(embed(), "returns_text", "a", "b", "c"), "a|b|c");
  // The explicit length 8 keeps the NUL and "here" in the argument; the result still ends at the
  // NUL.
  EXPECT_EQ(py_call_s1(embed(), "returns_text", std::string("cut\0here", 8)), "cut");
  EXPECT_EQ(py_call_s1(embed(), "returns_none", "x"), "");
  EXPECT_TRUE(py_call_b1(embed(), "truthy", "yes"));
  EXPECT_FALSE(py_call_b1(embed(), "truthy", "no"));
  EXPECT_NO_THROW(py_call_v4(embed(), "returns_text", "a", "b", "c", "d"));
}

// The helpers with arguments report a short text ("raises failed"), those without pass on Python's
// own ("raises: bad value"). A flag left set by one row would turn the next row's error into the
// reentrancy text.
TEST(SessionCalls, FailuresLeaveFlagAndLockFree) {
  test_support::session_reset();
  struct Case {
    std::function<void()> call;
    std::string want;
  } cases[] = {
      {[] { py_call_s1(embed(), "returns_text", "bad \xC3 utf8"); }, "Py_BuildValue failed"},
      {[] { py_call_v2(embed(), "returns_text", "ok", "\xFF"); }, "Py_BuildValue failed"},
      {[] { py_call_b1(embed(), "no_such_method", "x"); }, "no_such_method missing"},
      {[] { py_call_b1(embed(), "raises", "x"); }, "raises failed"},
      {[] { py_call_b(embed(), "no_such_method"); },
       "no_such_method: 'TestSession' object has no attribute 'no_such_method'"},
      {[] { py_call_s(embed(), "raises"); }, "raises: bad value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.call), c.want);
    EXPECT_FALSE(embed().in_flight.load());
  }
  // A text that cannot be handed over never reaches the method.
  EXPECT_EQ(test_support::session_count("returns_text"), 0);
  EXPECT_EQ(py_call_s1(embed(), "returns_text", "after"), "after");
}

TEST(SessionCalls, SecondCallWhileOneIsInFlightIsRefused) {
  test_support::session_reset();
  std::string other;
  std::thread t([&] { other = py_call_s1(embed(), "wait_here", "x"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count is read outside the in-flight flag, so polling works during the guarded call. A
  // nonzero count proves the thread is inside wait_here, which a fixed sleep could not.
  while (test_support::session_count("wait_here") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // FAIL returns from the test, and destroying a joinable std::thread terminates the program, so
  // the waiting call is released and joined first.
  if (test_support::session_count("wait_here") == 0) {
    embed().call_void("release");
    t.join();
    FAIL() << "the first call never reached the session";
  }
  EXPECT_EQ(error_of([] { py_call_s1(embed(), "returns_text", "x"); }), "reentrancy: Python call already in flight");
  // Refused again: the first refusal did not clear the flag held by the other thread.
  EXPECT_EQ(error_of([] { py_call_b(embed(), "returns_true"); }), "reentrancy: Python call already in flight");
  EXPECT_EQ(test_support::session_count("returns_text"), 0);
  embed().call_void("release");  // unguarded: the flag is the other thread's
  t.join();
  // Read only after the join, since the thread writes this string.
  EXPECT_EQ(other, "released");
  EXPECT_FALSE(embed().in_flight.load());
}
