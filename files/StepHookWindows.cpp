// The crash tests' hook on Windows, built only into a test copy of a program (see
// files/CMakeLists.txt). Windows has no signals to send oneself: the Nth step ends
// the process at once, as SIGKILL does on POSIX, with the status a killed POSIX
// process reports. Shipped programs get NoStepHook.cpp instead.
#include <cstdlib>

#include <windows.h>

#include "FileServices.h"

namespace files {

void Step() {
  static const long stopAt = [] {
    const char* text = std::getenv("VARNEL_STOP_AT_STEP");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static long steps = 0;
  if (stopAt > 0 && ++steps == stopAt) ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
}

}  // namespace files
