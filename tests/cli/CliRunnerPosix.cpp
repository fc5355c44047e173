#include "CliRunner.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads every source to its end. A pseudo-terminal's master reports EIO instead of
// an end once the program has gone, so any error also ends a source.
void Drain(std::vector<std::pair<int, std::string*>> sources) {
  while (!sources.empty()) {
    std::vector<pollfd> fds;
    for (auto& source : sources) fds.push_back({source.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].second->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }
}

}  // namespace

Outcome RunCli(const Launch& launch) {
  int out[2], err[2];
  int terminal = -1;
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  if (launch.stderrOnTerminal) {
    // Raw mode: the bytes arrive exactly as written, without "\n" becoming "\r\n".
    termios mode;
    ::cfmakeraw(&mode);
    winsize size{24, 80, 0, 0};
    if (::openpty(&err[0], &terminal, nullptr, &mode, &size) != 0) throw std::runtime_error("openpty");
    err[1] = terminal;
  } else if (::pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }

  // A run that asks for the crash hook gets the test copy of the program: the
  // shipped one has no hook.
  bool hooked = false;
  for (const auto& [name, value] : launch.environment) hooked = hooked || name.rfind("VARNEL_STOP_", 0) == 0;
  std::vector<std::string> args = launch.args;
  args.insert(args.begin(), hooked ? VARNEL_CLI_WITH_HOOK : VARNEL_CLI);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : launch.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (launch.inChild) launch.inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  int status = 0;
  if (launch.onStop) {
    // The program's few lines fit in the pipes while it is held.
    while (::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
      launch.onStop();
      ::kill(child, SIGCONT);
    }
    Drain({{out[0], &outcome.out}, {err[0], &outcome.err}});
  } else {
    Drain({{out[0], &outcome.out}, {err[0], &outcome.err}});
    ::waitpid(child, &status, 0);
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

Outcome RunCli(const testfiles::TempFolder& dir, std::vector<std::string> args) {
  return RunCli(Launch{.args = std::move(args), .folder = dir.path()});
}

