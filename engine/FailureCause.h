// The cause behind a failed run's code, kept for PatchFailureCause. The first
// cause recorded in a run wins, like the first failing step's code.
#pragma once

#include <string>

void ClearFailureCause();
void SetFailureCause(const std::string& cause);
// The cause of the system error `error` (an errno value), as the system words it.
void SetSystemFailureCause(int error);
