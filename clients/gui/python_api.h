// The Python API, for the files that call it. The interpreter lock is held by
// SessionLock (python_embed.h).
#pragma once

#include <Python.h>

#include "python_embed.h"
