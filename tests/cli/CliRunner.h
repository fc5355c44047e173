// varnel-cli started as a program by the tests, in a given folder, with its exit
// status and both output streams collected. One implementation per platform:
// CliRunnerPosix.cpp (fork/exec; the whole Launch), CliRunnerWindows.cpp
// (CreateProcess with pipes; RunCli for a folder and arguments only).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PatchEngine.h"
#include "TestFiles.h"

struct Launch {
  std::vector<std::string> args;
  std::string folder;              // working folder of the program
  bool stderrOnTerminal = false;   // a pseudo-terminal instead of a pipe
  std::function<void()> inChild = {};  // last set-up in the child, before exec
  // Set in the child. VARNEL_STOP_AT_STEP or VARNEL_STOP_SIGNAL here runs the test
  // copy of the program, the one built with the crash hook.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Called each time the program stops itself (SIGSTOP); it is continued afterwards.
  std::function<void()> onStop = {};
};

struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error (pipe or terminal)
};

// POSIX only.
Outcome RunCli(const Launch& launch);
Outcome RunCli(const testfiles::TempFolder& dir, std::vector<std::string> args);

// What the varnel-cli suites patch, and what they look for.
namespace clicases {

inline const testfiles::Bytes kRom = [] {
  testfiles::Bytes rom(4096, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7 + 3);
  return rom;
}();

inline const testfiles::Bytes kPatch =
    testfiles::IpsBuilder().Plain(0x1234, "HACKED").Run(0x20, 9, 0xEE).Plain(4000, "tail!").Build();

inline const std::string kSuccess = std::string(PatchResultMessage(prOk)) + "\n";

inline bool HasSafetyCopy(const testfiles::TempFolder& dir) {
  for (const auto& name : dir.Names()) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

}  // namespace clicases
