// What every benchmark child process shares: the stopwatch, the timed engine call
// and the one line it reports to the driver ("wall-ns cpu-ns peak-KiB").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PatchEngine.h"

namespace bench {

// Wall-clock time and the CPU time this process spent (user and system). On a
// shared machine the wall time also holds the time spent waiting for a core; the
// CPU time does not, which makes it the steadier of the two.
struct Timing {
  int64_t wallNs = -1;  // negative: the measurement failed
  int64_t cpuNs = 0;
  long peakKiB = -1;    // negative: this process's own peak (VmHWM) is reported
  // Bytes the measured part wrote through write calls (wchar of /proc/self/io:
  // pwrite, write, copy_file_range), where a row counts them; -1 elsewhere.
  int64_t writtenBytes = -1;
};

class Stopwatch {
 public:
  Stopwatch();
  Timing Stop() const;

 private:
  int64_t wall_, cpu_;
};

Timing Failed();

// Bytes this process has passed to write calls so far (wchar); -1 if unknown.
int64_t WrittenBytes();

// Peak resident memory of this process since its exec (VmHWM), in KiB; -1 if unknown.
long PeakResidentKiB();

// The callback of runs that are timed without a display: it does nothing, but it
// is called, as a real one would be.
void EmptyCallback(int32_t offset, int32_t size, int32_t number, int32_t kind);

// Times one ApplyPatch on writable copies of the paths; -1 (with the result's
// message on stderr) when the run does not succeed.
Timing TimeApply(const std::string& target, const std::string& patch, int32_t options, ProgressCallback callback);

// Times another program run to its end (its standard output discarded): wall
// time, its CPU time and its peak memory (ru_maxrss). The child is forked from this
// small process, whose own resident size is below any program's timed here, so
// the mark that Linux carries over exec does not show.
Timing TimeProgram(const std::vector<std::string>& argv);

// Prints "wall-ns cpu-ns peak-KiB written-bytes" for the driver. Returns the child's exit
// status: 0, or 1 for a failed measurement.
int ReportToDriver(const Timing& timing);

// Prints the problem on stderr and returns a failed timing.
Timing Fail(const std::string& what);

}  // namespace bench
