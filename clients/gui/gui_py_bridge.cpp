// Guarded session calls over PythonEmbed.
#include "gui_py_bridge.h"

#include <stdexcept>

#include "python_api.h"

namespace lumra_gui {

// Runs Python session methods by name so that a single call is in flight at a time. Each wrapper
// creates a Guard, which claims the shared in_flight flag and then checks the interpreter; forms
// with arguments go on to take SessionLock and build a Tuple. The locals must stay in that order:
// they are destroyed in reverse, so the tuple is released under the lock and the flag is cleared
// last. PythonEmbed then does the call, except in py_call_b1, which looks up and calls the method
// itself.
const char* const kReentrancyError = "reentrancy: Python call already in flight";

InFlightClaim::InFlightClaim(PythonEmbed& py) : py_(py) {
  // The exchange sets the flag and reads its old value in one atomic step, so two threads cannot
  // both see it free. A constructor that throws runs no destructor for its object, so a refused
  // claim leaves the holder's flag set. A nested call on the same thread is refused too.
  if (py_.in_flight.exchange(true)) throw std::runtime_error(kReentrancyError);
}

InFlightClaim::~InFlightClaim() { py_.in_flight.store(false); }

namespace {

// Owns an argument tuple; the lock must be held while it lives.
class Tuple {
 public:
  explicit Tuple(PyObject* t) : t_(t) {
    if (!t_) {
      // The pending Python exception is cleared before the C++ one is thrown, so it does not leak
      // into later Python calls.
      PyErr_Clear();
      throw std::runtime_error("Py_BuildValue failed");
    }
  }
  ~Tuple() { Py_DECREF(t_); }
  Tuple(const Tuple&) = delete;
  Tuple& operator=(const Tuple&) = delete;
  PyObject* get() const { return t_; }

 private:
  PyObject* t_;
};

// The claim of every form, then the check that there is an interpreter and an
// application object: the forms with arguments take the lock, which would
// crash without an interpreter.
class Guard {
 public:
  explicit Guard(PythonEmbed& py) : claim_(py) {
    // The claim_ member is already built at this point, so throwing here destroys it and frees the
    // flag.
    if (!py.app || !Py_IsInitialized()) throw std::runtime_error("PythonEmbed not initialized");
  }

 private:
  InFlightClaim claim_;
};

}  // namespace

std::string py_call_s(PythonEmbed& py, const char* name) {
  // No argument tuple is built in this form, so it takes no SessionLock of its own.
  Guard guard(py);
  return py.call_str(name);
}

std::string py_call_s1(PythonEmbed& py, const char* name, const std::string& a) {
  Guard guard(py);
  SessionLock lock;
  // The parentheses in the format make a one-element tuple; a plain "s" would give a bare str,
  // which is not an argument tuple.
  Tuple args(Py_BuildValue("(s)", a.c_str()));
  return py.call_str(name, args.get());
}

std::string py_call_s2(PythonEmbed& py, const char* name, const std::string& a, const std::string& b) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(ss)", a.c_str(), b.c_str()));
  return py.call_str(name, args.get());
}

std::string py_call_s3(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                       const std::string& c) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(sss)", a.c_str(), b.c_str(), c.c_str()));
  return py.call_str(name, args.get());
}

void py_call_v(PythonEmbed& py, const char* name) {
  Guard guard(py);
  py.call_void(name);
}

void py_call_v1(PythonEmbed& py, const char* name, const std::string& a) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(s)", a.c_str()));
  py.call_void(name, args.get());
}

void py_call_v2(PythonEmbed& py, const char* name, const std::string& a, const std::string& b) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(ss)", a.c_str(), b.c_str()));
  py.call_void(name, args.get());
}

void py_call_v3(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                const std::string& c) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(sss)", a.c_str(), b.c_str(), c.c_str()));
  py.call_void(name, args.get());
}

void py_call_v4(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                const std::string& c, const std::string& d) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(ssss)", a.c_str(), b.c_str(), c.c_str(), d.c_str()));
  py.call_void(name, args.get());
}

bool py_call_b(PythonEmbed& py, const char* name) {
  Guard guard(py);
  return py.call_bool(name);
}

bool py_call_b1(PythonEmbed& py, const char* name, const std::string& a) {
  Guard guard(py);
  SessionLock lock;
  Tuple args(Py_BuildValue("(s)", a.c_str()));
  // The lookup returns a new reference, which is released right after the call whether or not the
  // call succeeded.
  PyObject* fn = PyObject_GetAttrString(py.app, name);
  if (!fn) {
    PyErr_Clear();
    throw std::runtime_error(std::string(name) + " missing");
  }
  PyObject* res = PyObject_CallObject(fn, args.get());
  Py_DECREF(fn);
  if (!res) {
    PyErr_Clear();
    throw std::runtime_error(std::string(name) + " failed");
  }
  // The truth test follows Python rules, so a non-empty string or a nonzero number counts as true.
  // It can fail with -1; that error is cleared and the result is false. It must run before res is
  // released.
  int t = PyObject_IsTrue(res);
  if (t < 0) PyErr_Clear();
  Py_DECREF(res);
  return t == 1;
}

}  // namespace lumra_gui
