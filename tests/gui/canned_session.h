// A canned session object in the real interpreter, for the form and shell
// tests: replies per method, a call log and failing methods.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "python_api.h"
#include "test_support.h"

namespace canned {

// A session object: every method answers the next of the texts
// given for it (the last one again and again, "" when none), records its
// call as "name(arg|arg)", and raises when it is marked failing.
// userize_message answers its argument.
inline const char* const kCannedSource = R"PY(
class Canned:
    def __init__(self):
        self.replies = {}
        self.fail = set()
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append(name + "(" + "|".join(args) + ")")
            if name in self.fail:
                raise RuntimeError("broke")
            if name == "userize_message":
                return args[0]
            seq = self.replies.get(name)
            if not seq:
                return ""
            return seq.pop(0) if len(seq) > 1 else seq[0]
        return method
)PY";

class Gil {
 public:
  Gil() : s_(PyGILState_Ensure()) {}
  ~Gil() { PyGILState_Release(s_); }

 private:
  PyGILState_STATE s_;
};

class Canned {
 public:
  Canned() {
    test_support::embed();  // the interpreter runs from the test environment
    Gil g;
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(kCannedSource, Py_file_input, globals, globals);
    if (!r) PyErr_Print();
    Py_XDECREF(r);
    PyObject* cls = PyDict_GetItemString(globals, "Canned");
    py.app = cls ? PyObject_CallObject(cls, nullptr) : nullptr;
    Py_DECREF(globals);
  }
  ~Canned() {
    Gil g;
    Py_CLEAR(py.app);
  }

  void reply(const char* method, std::initializer_list<std::string> texts) {
    Gil g;
    PyObject* list = PyList_New(0);
    for (const std::string& t : texts) {
      PyObject* s = PyUnicode_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size()));
      PyList_Append(list, s);
      Py_DECREF(s);
    }
    PyObject* replies = PyObject_GetAttrString(py.app, "replies");
    PyDict_SetItemString(replies, method, list);
    Py_DECREF(replies);
    Py_DECREF(list);
  }

  void fail(const char* method) { set_failing(method, true); }
  void unfail(const char* method) { set_failing(method, false); }

  // The calls so far, separated by blanks; the record starts again.
  std::string calls() {
    Gil g;
    PyObject* list = PyObject_GetAttrString(py.app, "calls");
    std::string out;
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
      if (!out.empty()) out += ' ';
      out += PyUnicode_AsUTF8(PyList_GetItem(list, i));
    }
    PyList_SetSlice(list, 0, PyList_Size(list), nullptr);
    Py_DECREF(list);
    return out;
  }

  lumra_gui::PythonEmbed py;

 private:
  void set_failing(const char* method, bool failing) {
    Gil g;
    PyObject* set = PyObject_GetAttrString(py.app, "fail");
    PyObject* name = PyUnicode_FromString(method);
    if (failing) PySet_Add(set, name);
    else PySet_Discard(set, name);
    Py_DECREF(name);
    Py_DECREF(set);
  }
};

using test_support::error_of;

}  // namespace canned
