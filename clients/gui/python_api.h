// The Python API, for the files that call it: the interpreter lock.
#pragma once

#include <Python.h>

#include "python_embed.h"

namespace lumra_gui {

// Holds the interpreter lock for one scope.
class GilScope {
 public:
  GilScope() : state_(PyGILState_Ensure()) {}
  ~GilScope() { PyGILState_Release(state_); }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace lumra_gui
