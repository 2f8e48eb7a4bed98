// Guarded session calls: one call in flight at a time, across threads.
#pragma once

#include <string>

#include "python_embed.h"  // PythonEmbed, and SessionLock for the callers that hold the lock

namespace lumra_gui {

// Each call first claims PythonEmbed::in_flight; when another call holds it,
// throws std::runtime_error "reentrancy: Python call already in flight" and
// calls nothing. Before PythonEmbed::init or after shutdown it throws
// "PythonEmbed not initialized" and calls nothing. Texts go to the method as
// str arguments (cut at a NUL); a text that is not valid UTF-8 throws
// "Py_BuildValue failed". Method failures throw the texts of PythonEmbed.
// The flag and the lock are released on every way out.
std::string py_call_s(PythonEmbed& py, const char* name);
std::string py_call_s1(PythonEmbed& py, const char* name, const std::string& a);
std::string py_call_s2(PythonEmbed& py, const char* name, const std::string& a, const std::string& b);
std::string py_call_s3(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                       const std::string& c);

void py_call_v(PythonEmbed& py, const char* name);
void py_call_v1(PythonEmbed& py, const char* name, const std::string& a);
void py_call_v2(PythonEmbed& py, const char* name, const std::string& a, const std::string& b);
void py_call_v3(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                const std::string& c);
void py_call_v4(PythonEmbed& py, const char* name, const std::string& a, const std::string& b,
                const std::string& c, const std::string& d);

bool py_call_b(PythonEmbed& py, const char* name);
// Own lookup: a missing method throws "<name> missing", a raising one
// "<name> failed".
bool py_call_b1(PythonEmbed& py, const char* name, const std::string& a);

// The in-flight claim on its own, for callers that use PythonEmbed directly.
class InFlightClaim {
 public:
  explicit InFlightClaim(PythonEmbed& py);  // throws the reentrancy error
  ~InFlightClaim();
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;

 private:
  PythonEmbed& py_;
};

extern const char* const kReentrancyError;

}  // namespace lumra_gui
