// The embedded interpreter and the session application object.
#pragma once

#include <atomic>
#include <string>

// The interpreter's object and thread-state types, declared as CPython names
// them, so that this header does not need the Python API (python_api.h).
typedef struct _object PyObject;
typedef struct _ts PyThreadState;

namespace lumra_gui {

// Handle on the interpreter and on the object returned by the session's
// get_app(). Calls take the interpreter lock themselves, from any thread.
// Every failure is a std::runtime_error; no Python error stays pending.
struct PythonEmbed {
  PyObject* app = nullptr;             // strong reference to the session object
  PyThreadState* saved_tstate = nullptr;  // UI thread state saved by init()
  std::atomic<bool> in_flight{false};  // claimed by the guarded calls (gui_py_bridge)
  bool owns_interpreter = false;       // init() started the interpreter

  // Starts the interpreter when none runs, puts app_root first on sys.path,
  // imports the session package and keeps get_app(). Ends with the lock
  // released. After a failure the object is partly filled; shutdown() cleans up.
  void init(const std::string& app_root);
  // Releases what init() acquired; safe to call twice or without init().
  void shutdown();

  void call_void(const char* name);
  void call_void(const char* name, PyObject* args);  // args borrowed
  bool call_bool(const char* name);
  std::string call_str(const char* name);              // "" for a non-str result
  std::string call_str(const char* name, PyObject* args);
  long call_long(const char* name);                    // int (or bool) result

  // Turns the pending Python exception into "<context>: <value text>".
  [[noreturn]] static void throw_py_err(const char* context);
};

// Holds the interpreter lock for one scope (the one holder of it in the
// program), so that no other thread calls the session between the calls made
// inside it (they take the lock again). Needs a started interpreter.
class SessionLock {
 public:
  SessionLock();
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  int state_;  // the interpreter's PyGILState_STATE
};

// Directory above `lib_file` whose lib/<version_dir> exists (the library's own
// directory first, the root last); empty when there is none.
std::string find_python_home(const std::string& lib_file, const std::string& version_dir);

}  // namespace lumra_gui
