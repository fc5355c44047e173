/*
 * Keeps the first failure cause set since ClearFailureCause; PatchFailureCause returns it, empty
 * when none was set.
 */
#include "FailureCause.h"

#include "FileServices.h"
#include "PatchEngine.h"

namespace {

std::string Cause;

}  // namespace

void ClearFailureCause() { Cause.clear(); }

void SetFailureCause(const std::string& cause) {
  if (Cause.empty()) Cause = cause;
}

void SetSystemFailureCause(int error) {
  // An error of 0 records nothing.
  if (error != 0) SetFailureCause(files::ErrorText(error));
}

const char* PatchFailureCause() { return Cause.c_str(); }
