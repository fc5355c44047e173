// files::Step in every shipped program: nothing. The crash tests' hook, which reads
// the environment and stops the process, lives in StepHookPosix.cpp and
// StepHookWindows.cpp and is built only into test copies (see files/CMakeLists.txt).
#include "FileServices.h"

namespace files {

void Step() {}

}  // namespace files
