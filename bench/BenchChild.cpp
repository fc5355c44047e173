// Timing and reporting for the benchmark children.
#include "BenchChild.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "BenchInputs.h"

namespace bench {

namespace {

// Monotonic, so wall times are not disturbed by changes to the system clock.
int64_t WallNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// User plus system time of the whole process, converted from microseconds to nanoseconds.
int64_t CpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

}  // namespace

// Both clocks are read at construction. Stop does not reset them, so it measures from the same
// start each time it is called.
Stopwatch::Stopwatch() : wall_(WallNs()), cpu_(CpuNs()) {}

Timing Stopwatch::Stop() const {
  const int64_t wall = WallNs();
  return {wall - wall_, CpuNs() - cpu_};
}

Timing Failed() { return {}; }

// VmHWM is the process's peak resident size in kB. strtol skips the spaces after the six-character
// key, and the result is -1 when the file or the line is missing.
long PeakResidentKiB() {
  std::string status;
  if (!ReadWholeFile("/proc/self/status", status)) return -1;
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// wchar counts the bytes this process passed to write calls, whether or not they reached the disk.
int64_t WrittenBytes() {
  std::string io;
  if (!ReadWholeFile("/proc/self/io", io)) return -1;
  const size_t at = io.find("wchar:");
  return at == std::string::npos ? -1 : std::strtoll(io.c_str() + at + 6, nullptr, 10);
}

void EmptyCallback(int32_t, int32_t, int32_t, int32_t) {}

// The strings are copied into NUL-terminated buffers for ApplyPatch's char pointers. The stopwatch
// starts after the copying, so only ApplyPatch is timed. Any result but prOk prints its message
// and gives the failed timing.
Timing TimeApply(const std::string& target, const std::string& patch, int32_t options, ProgressCallback callback) {
  std::vector<char> t(target.begin(), target.end()), p(patch.begin(), patch.end());
  t.push_back('\0');
  p.push_back('\0');
  const Stopwatch stopwatch;
  const PatchResult result = ApplyPatch(t.data(), p.data(), options, callback);
  const Timing timing = stopwatch.Stop();
  if (result != prOk) return Fail(PatchResultMessage(result));
  return timing;
}

Timing TimeProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Taken before fork, so the wall time includes starting the child.
  const int64_t start = WallNs();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only the child's standard output is discarded; errors still show. A failed exec exits with
    // 127, which the parent reports as that status.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the child's own usage; its ru_maxrss is the child's peak resident size, in KiB
  // on Linux.
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return Fail("cannot run " + argv[0]);
  const int64_t wall = WallNs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail(argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status)));
  }
  auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000; };
  return {wall, ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_maxrss};
}

// Prints one line "wall cpu peakKiB written" for the driver. A negative wallNs means failure:
// nothing is printed and 1 is returned. A negative peakKiB is replaced by this process's own peak.
int ReportToDriver(const Timing& timing) {
  if (timing.wallNs < 0) return 1;
  std::printf("%lld %lld %ld %lld\n", static_cast<long long>(timing.wallNs), static_cast<long long>(timing.cpuNs),
              timing.peakKiB >= 0 ? timing.peakKiB : PeakResidentKiB(), static_cast<long long>(timing.writtenBytes));
  return 0;
}

Timing Fail(const std::string& what) {
  std::fprintf(stderr, "varnel-bench: %s\n", what.c_str());
  return Failed();
}

}  // namespace bench
