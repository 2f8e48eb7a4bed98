// Embedded interpreter: start, session object, calls by method name.
#include "python_api.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace lumra_gui {

namespace fs = std::filesystem;

namespace {

// Built from the version of the headers this is compiled against, so headers of 3.11 give
// "python3.11", the directory name that init searches for.
const std::string kVersionDir =
    "python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
const std::string kVersionName =
    "Python " + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);

// Text of a Python object as UTF-8; empty when it has none.
std::string object_text(PyObject* obj) {
  if (!obj) return {};
  PyObject* s = PyObject_Str(obj);
  if (!s) {
    // The failed conversion leaves its own Python error set, which must not leak into the next API
    // call.
    PyErr_Clear();
    return {};
  }
  std::string out;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  // p points into s, so the bytes are copied before s is released; the explicit length keeps
  // embedded NULs.
  if (p) out.assign(p, static_cast<size_t>(n));
  else PyErr_Clear();
  Py_DECREF(s);
  return out;
}

// Checked before the lock is taken: without an interpreter there is none to take.
void require_app(PyObject* app) {
  if (!app) throw std::runtime_error("PythonEmbed not initialized");
}

// Looks the method up and calls it; returns the new reference to the result.
PyObject* call_method(PyObject* app, const char* name, PyObject* args) {
  // Needs the interpreter lock. A null args calls without arguments; otherwise it is a tuple that
  // is only borrowed here. Both failure paths leave by exception, so the result is never null.
  PyObject* fn = PyObject_GetAttrString(app, name);
  if (!fn) PythonEmbed::throw_py_err(name);
  PyObject* res = PyObject_CallObject(fn, args);
  Py_DECREF(fn);
  if (!res) PythonEmbed::throw_py_err(name);
  return res;
}

// Takes over the reference to res and releases it. A result that is not a str, or cannot be
// encoded as UTF-8, gives an empty string instead of an error.
std::string str_result(PyObject* res) {
  std::string out;
  if (PyUnicode_Check(res)) {
    const char* p = PyUnicode_AsUTF8(res);  // up to the first NUL
    if (p) out = p;
    else PyErr_Clear();
  }
  Py_DECREF(res);
  return out;
}

}  // namespace

// Climbs from the library's directory until lib/<version_dir> exists below it. For
// /usr/lib/x86_64-linux-gnu/libpython3.11.so it tries that directory, then /usr/lib, then /usr,
// where lib/python3.11 matches, and returns /usr.
std::string find_python_home(const std::string& lib_file, const std::string& version_dir) {
  std::error_code ec;
  fs::path dir = fs::path(lib_file).parent_path();
  while (!dir.empty()) {
    if (fs::is_directory(dir / "lib" / version_dir, ec)) return dir.string();
    // The root is its own parent, so without this break the climb would not end; a relative path
    // ends by becoming empty.
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

// An interpreter that is already running is used as it is and stays unowned, so shutdown does not
// finalize it. In that case the caller must hold the interpreter lock, which is given up at the
// end.
void PythonEmbed::init(const std::string& app_root) {
  if (!Py_IsInitialized()) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Py_Initialize), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname)
      throw std::runtime_error("Python embed: dladdr(Py_Initialize) failed");
    // The loader may report the library through a linked directory (/lib ->
    // usr/lib); its real place gives the installation prefix.
    std::error_code ec;
    std::string lib_file = info.dli_fname;
    fs::path real = fs::weakly_canonical(lib_file, ec);
    if (!ec) lib_file = real.string();
    const std::string home = find_python_home(lib_file, kVersionDir);
    if (home.empty())
      throw std::runtime_error("Python embed: cannot find lib/" + kVersionDir + " above libpython (" +
                               lib_file + ") — install " + kVersionName +
                               " and: python -m pip install -r requirements.txt");

    // Preinitialization has to precede the PyConfig calls, because PyConfig_SetBytesString decodes
    // its bytes and would otherwise preinitialize Python with default settings.
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;
    if (PyStatus_Exception(Py_PreInitialize(&pre)))
      throw std::runtime_error("Py_PreInitialize(utf8_mode) failed");

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Keeps PYTHONHOME, PYTHONPATH and similar variables from changing the home and search path.
    config.use_environment = 0;
    if (PyStatus_Exception(PyConfig_SetBytesString(&config, &config.home, home.c_str()))) {
      PyConfig_Clear(&config);
      throw std::runtime_error("PyConfig_SetBytesString(home) failed");
    }
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) throw std::runtime_error("Py_InitializeFromConfig failed");
    owns_interpreter = true;
  }

  PyObject* sys = PyImport_ImportModule("sys");
  if (!sys) throw_py_err("import sys");
  PyObject* path = PyObject_GetAttrString(sys, "path");
  Py_DECREF(sys);
  if (!path) throw_py_err("sys.path");
  if (!app_root.empty()) {
    PyObject* root = PyUnicode_DecodeFSDefault(app_root.c_str());
    // Position 0 lets modules under app_root win over installed ones of the same name. The list
    // takes its own reference, so root is released on either path.
    if (!root || PyList_Insert(path, 0, root) != 0) {
      Py_XDECREF(root);
      Py_DECREF(path);
      throw_py_err("sys.path");
    }
    Py_DECREF(root);
  }
  Py_DECREF(path);

  PyObject* mod = PyImport_ImportModule("clients.user.gui_session");
  if (!mod) throw_py_err("import clients.user.gui_session");
  PyObject* get_app = PyObject_GetAttrString(mod, "get_app");
  Py_DECREF(mod);
  if (!get_app) throw_py_err("get_app");
  PyObject* obj = PyObject_CallObject(get_app, nullptr);
  Py_DECREF(get_app);
  if (!obj) throw_py_err("get_app()");
  app = obj;
  // Gives up the interpreter lock so that SessionLock can take it on any thread; the saved state
  // is what shutdown needs to get it back.
  saved_tstate = PyEval_SaveThread();
}

// The lock must be retaken before app is released, and app released before finalizing. Each step
// resets its field, so a second call does nothing.
void PythonEmbed::shutdown() {
  if (saved_tstate) {
    PyEval_RestoreThread(saved_tstate);
    saved_tstate = nullptr;
  }
  if (app) {
    Py_DECREF(app);
    app = nullptr;
  }
  if (owns_interpreter && Py_IsInitialized()) {
    Py_FinalizeEx();
    owns_interpreter = false;
  }
}

// Ensure may nest on a thread that already holds the lock; each Release needs the state its own
// Ensure returned.
SessionLock::SessionLock() : state_(static_cast<int>(PyGILState_Ensure())) {}

SessionLock::~SessionLock() { PyGILState_Release(static_cast<PyGILState_STATE>(state_)); }

void PythonEmbed::call_void(const char* name) { call_void(name, nullptr); }

void PythonEmbed::call_void(const char* name, PyObject* args) {
  require_app(app);
  SessionLock lock;
  Py_DECREF(call_method(app, name, args));
}

bool PythonEmbed::call_bool(const char* name) {
  require_app(app);
  SessionLock lock;
  PyObject* res = call_method(app, name, nullptr);
  // Python truthiness, not a bool check: a non-empty list counts as true. A truth test that raises
  // gives -1, reported as false.
  int t = PyObject_IsTrue(res);
  if (t < 0) PyErr_Clear();
  Py_DECREF(res);
  return t == 1;
}

std::string PythonEmbed::call_str(const char* name) { return call_str(name, nullptr); }

std::string PythonEmbed::call_str(const char* name, PyObject* args) {
  require_app(app);
  SessionLock lock;
  return str_result(call_method(app, name, args));
}

long PythonEmbed::call_long(const char* name) {
  require_app(app);
  SessionLock lock;
  PyObject* res = call_method(app, name, nullptr);
  if (!PyLong_Check(res)) {
    Py_DECREF(res);
    throw std::runtime_error(std::string(name) + ": expected int");
  }
  long v = PyLong_AsLong(res);
  Py_DECREF(res);
  // -1 is both a valid result and the error marker, so only a pending error, such as an int too
  // large for long, makes it throw.
  if (v == -1 && PyErr_Occurred()) throw_py_err(name);
  return v;
}

// Needs the interpreter lock and always throws. The error is fetched, which also clears it, before
// object_text runs Python code on the value. The message has no exception type: KeyError('x') in
// context "load" reads "load: 'x'".
void PythonEmbed::throw_py_err(const char* context) {
  if (!PyErr_Occurred()) throw std::runtime_error(std::string(context) + ": unknown Python error");
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string msg = std::string(context) + ": " + object_text(value);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyErr_Clear();
  throw std::runtime_error(msg);
}

}  // namespace lumra_gui
