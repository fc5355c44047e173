// The terminal on POSIX systems: arguments and output are already bytes.
#include "Console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace console {

void Setup() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(FILE* stream) { return ::isatty(fileno(stream)) != 0; }

size_t Columns(FILE* stream) {
  winsize size;
  return ::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool Write(FILE* stream, const std::string& text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && ok;
}

namespace {

// The signal that asked the run to stop, 0 while none has.
volatile sig_atomic_t StopSignal = 0;
void (*OnStop)() = nullptr;

void OnStopSignal(int signal) {
  if (StopSignal == 0) StopSignal = signal;
  if (OnStop) OnStop();
}

}  // namespace

void CatchStopRequests(void (*stop)()) {
  OnStop = stop;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int StopStatus() { return 128 + (StopSignal ? StopSignal : SIGINT); }

// The coarse clock is read from the vDSO without a system call; its few
// milliseconds of resolution are plenty for a tenth of a second.
int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace console
