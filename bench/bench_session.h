// A session object for the program's benchmarks: Python source run in a fresh
// interpreter, its global `app` taken as the session application object.
#pragma once

#include <Python.h>

#include "python_embed.h"

namespace bench {

// Starts the interpreter, runs `source` with the globals that `prepare` filled,
// and hands the lock back: the session calls take it themselves.
template <class Prepare>
void start_bench_session(lumra_gui::PythonEmbed& py, const char* source, Prepare prepare) {
  Py_InitializeEx(0);
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  prepare(globals);
  PyObject* r = PyRun_String(source, Py_file_input, globals, globals);
  if (!r) PyErr_Print();
  Py_XDECREF(r);
  py.app = PyDict_GetItemString(globals, "app");
  Py_XINCREF(py.app);
  Py_DECREF(globals);
  PyEval_SaveThread();
}

}  // namespace bench
