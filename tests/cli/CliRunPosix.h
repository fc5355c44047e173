// POSIX only: launching varnel-cli with set-up in the child before exec and with
// standard error on a pseudo-terminal.
#pragma once

#include <functional>

#include "CliRun.h"

namespace clitest {

struct Launch {
  std::vector<std::string> args;
  std::string folder;              // working folder of the program
  bool stderrOnTerminal = false;   // a pseudo-terminal instead of a pipe
  std::function<void()> inChild;   // last set-up in the child, before exec
};

Outcome RunCli(const Launch& launch);

}  // namespace clitest
