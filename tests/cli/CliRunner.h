// varnel-cli started as a program by the tests: fork/exec in a given folder, with
// its exit status and both output streams collected.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"

struct Launch {
  std::vector<std::string> args;
  std::string folder;              // working folder of the program
  bool stderrOnTerminal = false;   // a pseudo-terminal instead of a pipe
  std::function<void()> inChild = {};  // last set-up in the child, before exec
  std::vector<std::pair<std::string, std::string>> environment = {};  // set in the child
  // Called each time the program stops itself (SIGSTOP); it is continued afterwards.
  std::function<void()> onStop = {};
};

struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error (pipe or terminal)
};

Outcome RunCli(const Launch& launch);
Outcome RunCli(const testfiles::TempFolder& dir, std::vector<std::string> args);
