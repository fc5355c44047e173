// The programs as they are installed: the crash tests' hook (files/StepHook*.cpp)
// is built only into the tests' copy of varnel-cli, so neither the installed
// varnel-cli nor the window program reads VARNEL_STOP_AT_STEP. The copy that has
// it is looked at too, so that a search that can never match is noticed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"

using namespace testfiles;

namespace {

bool Holds(const std::string& program, const std::string& text) {
  return ReadFile(program).find(text) != std::string::npos;
}

TEST(ShippedPrograms, HaveNoCrashHook) {
  std::vector<std::string> shipped = {VARNEL_CLI};
#ifdef VARNEL_WINDOW
  shipped.push_back(VARNEL_WINDOW);
#endif
  for (const std::string& program : shipped) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(Holds(program, "VARNEL_STOP_AT_STEP"));
    EXPECT_FALSE(Holds(program, "VARNEL_STOP_SIGNAL"));
  }
  EXPECT_TRUE(Holds(VARNEL_CLI_WITH_HOOK, "VARNEL_STOP_AT_STEP"));
}

}  // namespace
