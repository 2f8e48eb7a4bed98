// One real interpreter for the whole test binary, with the test session of
// session_root/ as its application object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui_py_bridge.h"
#include "python_api.h"

namespace test_support {

inline lumra_gui::PythonEmbed& embed() {
  static lumra_gui::PythonEmbed py;
  return py;
}

// Controls of the test session (outside the in-flight flag).
inline void session_set(const char* name, const std::string& json_value) {
  PyGILState_STATE g = PyGILState_Ensure();
  PyObject* args = Py_BuildValue("(ss)", name, json_value.c_str());
  embed().call_void("set", args);
  Py_DECREF(args);
  PyGILState_Release(g);
}

inline int session_count(const char* method) {
  PyGILState_STATE g = PyGILState_Ensure();
  PyObject* args = Py_BuildValue("(s)", method);
  std::string n = embed().call_str("call_count", args);
  Py_DECREF(args);
  PyGILState_Release(g);
  return std::atoi(n.c_str());
}

inline std::string session_calls() { return embed().call_str("calls_text"); }

inline void session_reset() { embed().call_void("reset"); }

class InterpreterEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // Python's own variables must have no effect on the embedded interpreter.
    setenv("PYTHONPATH", "/nonexistent/lumra-marker", 1);
    embed().init(LUMRA_TEST_SESSION_DIR);
  }
  void TearDown() override { embed().shutdown(); }
};

inline const bool kEnvRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new InterpreterEnv);
  return true;
}();

}  // namespace test_support
