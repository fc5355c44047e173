// Running varnel-cli as a user's script does: the built program started in a
// folder with arguments, its exit status and both output streams collected. One
// implementation per platform: CliRunPosix.cpp (fork/exec, also a terminal for
// standard error), CliRunWindows.cpp (CreateProcess with pipes).
#pragma once

#include <string>
#include <vector>

#include "PatchEngine.h"
#include "TestFiles.h"

namespace clitest {

struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error (pipe or terminal)
};

// Runs the program in `folder` with `args` (program name not included).
Outcome RunCli(const testfiles::TempFolder& folder, std::vector<std::string> args);

// A ROM and a patch for it, used throughout the suites.
inline const testfiles::Bytes kRom = [] {
  testfiles::Bytes rom(4096, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7 + 3);
  return rom;
}();

inline const testfiles::Bytes kPatch =
    testfiles::IpsBuilder().Plain(0x1234, "HACKED").Run(0x20, 9, 0xEE).Plain(4000, "tail!").Build();

inline const std::string kSuccess = std::string(PatchResultMessage(prOk)) + "\n";

}  // namespace clitest
