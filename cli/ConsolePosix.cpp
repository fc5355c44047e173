// The terminal on POSIX systems: arguments and output are already bytes.
#include "Console.h"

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

// The coarse clock is read from the vDSO without a system call; its few
// milliseconds of resolution are plenty for a tenth of a second.
int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace console
