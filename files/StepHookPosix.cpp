// The crash tests' hook, built only into a test copy of a program (see
// files/CMakeLists.txt): VARNEL_STOP_AT_STEP=N makes the process send itself a
// signal at the Nth step of its file work, SIGKILL or the one VARNEL_STOP_SIGNAL
// names. Shipped programs get NoStepHook.cpp instead and read neither variable.
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "FileServices.h"

namespace files {

void Step() {
  static const long stopAt = [] {
    const char* text = std::getenv("VARNEL_STOP_AT_STEP");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static const int signal = [] {
    const char* text = std::getenv("VARNEL_STOP_SIGNAL");
    return text ? static_cast<int>(std::strtol(text, nullptr, 10)) : SIGKILL;
  }();
  static long steps = 0;
  if (stopAt > 0 && ++steps == stopAt) ::kill(::getpid(), signal);
}

}  // namespace files
