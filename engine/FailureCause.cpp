#include "FailureCause.h"

#include <cstring>

#include "PatchEngine.h"

namespace {

std::string Cause;

}  // namespace

void ClearFailureCause() { Cause.clear(); }

void SetFailureCause(const std::string& cause) {
  if (Cause.empty()) Cause = cause;
}

void SetSystemFailureCause(int error) {
  if (error != 0) SetFailureCause(std::strerror(error));
}

const char* PatchFailureCause() { return Cause.c_str(); }
