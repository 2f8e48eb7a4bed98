// Every session-call form before PythonEmbed::init (no interpreter in the
// process at all) and after shutdown: refused with a text, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "gui_py_bridge.h"
#include "python_api.h"

using namespace lumra_gui;

namespace {

// The call is type-erased so one loop can run forms that differ in argument count and return type.
struct Form {
  const char* name;
  std::function<void(PythonEmbed&)> call;
};

const std::string a = "a";

// Each row calls the same Python function, so a differing result can only come from the call form.
// Results are dropped because only the refusal matters.
const Form kForms[] = {
    {"py_call_s", [](PythonEmbed& p) { py_call_s(p, "returns_none"); }},
    {"py_call_s1", [](PythonEmbed& p) { py_call_s1(p, "returns_none", a); }},
    {"py_call_s2", [](PythonEmbed& p) { py_call_s2(p, "returns_none", a, a); }},
    {"py_call_s3", [](PythonEmbed& p) { py_call_s3(p, "returns_none", a, a, a); }},
    {"py_call_v", [](PythonEmbed& p) { py_call_v(p, "returns_none"); }},
    {"py_call_v1", [](PythonEmbed& p) { py_call_v1(p, "returns_none", a); }},
    {"py_call_v2", [](PythonEmbed& p) { py_call_v2(p, "returns_none", a, a); }},
    {"py_call_v3", [](PythonEmbed& p) { py_call_v3(p, "returns_none", a, a, a); }},
    {"py_call_v4", [](PythonEmbed& p) { py_call_v4(p, "returns_none", a, a, a, a); }},
    {"py_call_b", [](PythonEmbed& p) { py_call_b(p, "returns_none"); }},
    {"py_call_b1", [](PythonEmbed& p) { py_call_b1(p, "returns_none", a); }},
    {"call_void", [](PythonEmbed& p) { p.call_void("returns_none"); }},
    {"call_bool", [](PythonEmbed& p) { p.call_bool("returns_none"); }},
    {"call_str", [](PythonEmbed& p) { p.call_str("returns_none"); }},
    {"call_long", [](PythonEmbed& p) { p.call_long("returns_none"); }},
};

// Runs each form on the given object. The object must have no live session, or the calls would go
// through.
void expect_all_refused(PythonEmbed& py, const char* when) {
  for (const Form& f : kForms) {
    // Stays in place when a form returns normally, so the comparison below fails and prints it.
    std::string got = "(no error)";
    try {
      f.call(py);
    } catch (const std::runtime_error& e) {
      // Only runtime_error is caught here; an exception of another type leaves the loop and fails
      // the whole test.
      got = e.what();
    }
    EXPECT_EQ(got, "PythonEmbed not initialized") << f.name << " " << when;
    // A refused call must not leave the flag set, which would make the object look busy
    // afterwards.
    EXPECT_FALSE(py.in_flight.load()) << f.name << " " << when;
  }
}

}  // namespace

// One test: the first half needs a process in which no interpreter ever ran.
TEST(CallsWithoutSession, BeforeInitAndAfterShutdown) {
  ASSERT_FALSE(Py_IsInitialized());
  PythonEmbed py;
  expect_all_refused(py, "before init");

  py.init(LUMRA_TEST_SESSION_DIR);
  // One call that works in between shows that the later refusals come from the shutdown. None
  // arrives as an empty string.
  EXPECT_EQ(py_call_s(py, "returns_none"), "");
  py.shutdown();
  ASSERT_FALSE(Py_IsInitialized());
  expect_all_refused(py, "after shutdown");
  // Shutting down an object that is already stopped must also return normally.
  py.shutdown();
}
