// The benchmark driver. It makes every input in a temporary folder, then runs each
// workload and its baseline, alternately and several times, each in a child
// process of its own (this program started again with --child), and prints one
// table of medians, ratios, goals and peak memory; the folder is removed.
//
// A child reports its wall-clock time, its CPU time (user + system, which a busy
// shared machine disturbs less) and its peak memory: VmHWM from /proc/self/status,
// the high-water mark of the address space that exec gave it, so it counts the
// run, the program and its libraries but nothing of the driver. ru_maxrss from
// wait4 would not do: Linux carries the forked copy of the driver's mark over exec.
//
//   varnel-bench [--reps N] [--only WORD] [--dir PARENT]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "BenchChild.h"
#include "BenchInputs.h"
#include "BenchPatches.h"
#include "FileServices.h"
#include "PatchCommand.h"
#include "PatchEngine.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr size_t kRecordCount = 200'000;

// ---------------------------------------------------------------------------
// Child side: one measurement, its times and peak memory printed on stdout.

bool WriteFully(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The records of `patchName` written straight into `targetName`, one pwrite each;
// runs are expanded beforehand so that the timed part is nothing but the writes.
Timing TimePwrites(const std::string& dir, const std::string& patchName, const std::string& targetName) {
  std::string patch;
  if (!ReadWholeFile(dir + "/" + patchName, patch)) return Fail("cannot read " + patchName);
  std::vector<Record> records = ParseIps(patch);
  for (Record& r : records) {
    if (r.run) r.data.assign(r.length, static_cast<char>(r.value));
  }
  // Each record goes out of one small reused buffer, as in the engine: the records'
  // bytes lie in some thousands of heap pages, and on a virtual machine the
  // kernel's reads from that many user pages cost extra faults (see TimeBulkWrite).
  // The copy into the buffer is a few dozen bytes.
  static char buffer[65536];
  const Stopwatch stopwatch;
  const int fd = ::open((dir + "/" + targetName).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + targetName);
  for (const Record& r : records) {
    std::memcpy(buffer, r.data.data(), r.length);
    if (!WriteFully(fd, buffer, r.length, r.offset)) return Fail("write failed");
  }
  if (::close(fd) != 0) return Fail("close failed");
  return stopwatch.Stop();
}

Timing TimeBulkWrite(const std::string& dir) {
  std::string patch;
  if (!ReadWholeFile(dir + "/bulk.ips", patch)) return Fail("cannot read bulk.ips");
  std::string data;
  data.reserve(16 * kMiB);
  for (const Record& r : ParseIps(patch)) data += r.data;
  // On this kind of virtual machine the kernel's first reads of a process's pages
  // cost a fault each (some 10 us per page, 40 ms for 16 MiB); the engine pays it
  // for its one 64 KiB buffer only. So the bytes are written twice to a scratch
  // file first, untimed; the target's pages stay as clean as the engine finds them.
  const std::string scratch = dir + "/bulk-warm.bin";
  for (int warm = 0; warm < 2; ++warm) {
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteFully(fd, data.data(), data.size(), 0) || ::close(fd) != 0) return Fail("write failed");
  }
  ::unlink(scratch.c_str());
  const Stopwatch stopwatch;
  const int fd = ::open((dir + "/target16.bin").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || !WriteFully(fd, data.data(), data.size(), 0)) return Fail("write failed");
  if (::close(fd) != 0) return Fail("close failed");
  return stopwatch.Stop();
}

// The least a patcher that reads its records from a file can do: each record's
// bytes read from the patch (pread) and written to the target (pwrite) through one
// 64 KiB buffer, the record headers having been found beforehand.
Timing TimeReadWrite(const std::string& dir) {
  std::string patch;
  if (!ReadWholeFile(dir + "/bulk.ips", patch)) return Fail("cannot read bulk.ips");
  struct Piece {
    off_t from, to;
    size_t size;
  };
  std::vector<Piece> pieces;
  off_t at = 5;
  for (const Record& r : ParseIps(patch)) {
    pieces.push_back({at + 5, static_cast<off_t>(r.offset), r.length});
    at += 5 + static_cast<off_t>(r.length);
  }
  std::unique_ptr<char[]> buffer(new char[65536]);
  const Stopwatch stopwatch;
  const int in = ::open((dir + "/bulk.ips").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir + "/target16.bin").c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0) return Fail("cannot open bulk.ips or target16.bin");
  for (const Piece& piece : pieces) {
    if (::pread(in, buffer.get(), piece.size, piece.from) != static_cast<ssize_t>(piece.size) ||
        !WriteFully(out, buffer.get(), piece.size, piece.to)) {
      return Fail("read or write failed");
    }
  }
  ::close(in);
  if (::close(out) != 0) return Fail("close failed");
  return stopwatch.Stop();
}

// What re-encoding a ZIP target cannot do without: inflating the entry and
// deflating it again at level 9, here from memory to memory.
Timing TimeZlib(const std::string& dir) {
  std::string deflated;
  uint64_t size = 0;
  if (!ReadRawEntry(dir + "/rom-pristine.zip", deflated, size)) return Fail("cannot read rom-pristine.zip");
  // Both buffers are touched before the clock starts: page faults are expensive on
  // a virtual machine, and the engine's streaming copies need none of them.
  std::unique_ptr<Bytef[]> inflated(new Bytef[size]);
  std::memset(inflated.get(), 0, size);
  std::unique_ptr<Bytef[]> redeflated(new Bytef[compressBound(static_cast<uLong>(size))]);
  std::memset(redeflated.get(), 0, compressBound(static_cast<uLong>(size)));
  const Stopwatch stopwatch;

  z_stream in{};
  if (inflateInit2(&in, -MAX_WBITS) != Z_OK) return Fail("inflateInit2");
  in.next_in = reinterpret_cast<Bytef*>(deflated.data());
  in.avail_in = static_cast<uInt>(deflated.size());
  in.next_out = inflated.get();
  in.avail_out = static_cast<uInt>(size);
  const int inflated_ok = inflate(&in, Z_FINISH);
  inflateEnd(&in);
  if (inflated_ok != Z_STREAM_END || in.total_out != size) return Fail("inflate");

  z_stream out{};
  if (deflateInit2(&out, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Fail("deflateInit2");
  out.next_in = inflated.get();
  out.avail_in = static_cast<uInt>(size);
  out.next_out = redeflated.get();
  out.avail_out = static_cast<uInt>(compressBound(static_cast<uLong>(size)));
  const int deflated_ok = deflate(&out, Z_FINISH);
  deflateEnd(&out);
  if (deflated_ok != Z_STREAM_END) return Fail("deflate");
  return stopwatch.Stop();
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// varnel-cli of the same build.
std::string CliPath() { return (fs::path(SelfPath()).parent_path().parent_path() / "cli" / "varnel-cli").string(); }

Timing TimeCli(const std::string& dir, const std::string& target, const std::string& patch) {
  return TimeProgram({CliPath(), "--quiet", dir + "/" + target, dir + "/" + patch});
}

// The chain's ten patches in one run of varnel-cli.
constexpr int kChainPatches = 10;
Timing TimeCliChain(const std::string& dir) {
  std::vector<std::string> argv = {CliPath(), "--quiet", dir + "/chain64.bin"};
  for (int i = 1; i <= kChainPatches; ++i) argv.push_back(dir + "/chain" + std::to_string(i) + ".ips");
  return TimeProgram(argv);
}

bool SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// cp of `from` to `to` with `options`, the copy synced afterwards when asked: the
// safety copy is synced, so its fair measure is a synced copy.
Timing TimeCp(const std::string& dir, const std::string& from, const std::string& to, const char* option, bool sync) {
  std::vector<std::string> argv = {"cp"};
  if (option) argv.push_back(option);
  argv.push_back(dir + "/" + from);
  argv.push_back(dir + "/" + to);
  const Stopwatch stopwatch;
  Timing cp = TimeProgram(argv);
  if (cp.wallNs < 0) return cp;
  if (sync && !SyncPath(dir + "/" + to)) return Fail("fsync failed");
  const Timing all = stopwatch.Stop();
  // cp's CPU time is its own; this process adds the sync's.
  return {all.wallNs, cp.cpuNs + all.cpuNs, cp.peakKiB};
}

// The safety copy as the patch command makes it: the whole file copied into a new
// one (files::CopyFileContents), then synced.
Timing TimeSafetyCopy(const std::string& dir, const std::string& target) {
  const Stopwatch stopwatch;
  files::Stream in(std::fopen((dir + "/" + target).c_str(), "rb"));
  files::Stream out(std::fopen((dir + "/" + target + ".tmp").c_str(), "wbx"));
  if (!in || !out) return Fail("cannot open the safety copy's files");
  if (!files::CopyFileContents(in.get(), out.get()) || ::fsync(fileno(out.get())) != 0) {
    return Fail("safety copy failed");
  }
  out.reset();
  return stopwatch.Stop();
}

// The safety copy as the patch command makes it: copied in the kernel, as cp's
// copy is, and synced. False when any step fails.
bool KernelCopySynced(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, 16 * kMiB, 0);
    ok = got >= 0;
    if (got <= 0) break;
  }
  ::close(in);
  if (out >= 0) {
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
  }
  return ok;
}

// The least a patch command that keeps a safety copy can do: copy the target to a
// new file and sync it, then read the whole target, write it back and sync it. The
// copy goes through the kernel, as cp's does; the 1 MiB buffer is touched before
// the clock starts.
Timing TimeFloor(const std::string& dir, const std::string& target) {
  constexpr size_t kBuffer = 1024 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  std::memset(buffer.get(), 0, kBuffer);
  const std::string path = dir + "/" + target;
  const std::string copy = dir + "/floor.copy";
  const Stopwatch stopwatch;
  if (!KernelCopySynced(path, copy)) return Fail("the floor's copy failed");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + target);
  for (off_t at = 0;; at += static_cast<off_t>(kBuffer)) {
    const ssize_t got = ::pread(fd, buffer.get(), kBuffer, at);
    if (got < 0) return Fail("read failed");
    if (got == 0) break;
    if (!WriteFully(fd, buffer.get(), static_cast<size_t>(got), at)) return Fail("write failed");
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Fail("fsync failed");
  ::unlink(copy.c_str());
  return stopwatch.Stop();
}

// ---------------------------------------------------------------------------
// The other formats: BPS, UPS, IPS32 and PPF3 patches of random changes, each
// with a second patch that turns the result back, so that every repetition
// starts from the same file without copying it again.

// The changes of the 24 MiB BPS row, made again from their seed by its floor.
std::vector<Change> Bps24Changes() {
  Random random(kSeed + 7);
  return RandomChanges(random, 200, 1, 64, 24 * kMiB);
}

// As the patch command runs a patch: a safety copy of the target made in the
// kernel and synced (for BPS and UPS, named to the engine, which reads the
// original's bytes and CRC32 from it), the patch applied, the target synced; the
// copy removed. `written` receives the bytes ApplyPatch wrote, the safety copy's
// not counted. Without `copy`, the patch is applied alone.
bool CopyAndApply(const std::string& target, const std::string& patch, bool copy, int64_t* written) {
  const std::string copyPath = target + ".safety";
  files::Stream out;
  if (copy) {
    files::Stream in(std::fopen(target.c_str(), "rb"));
    out.reset(std::fopen(copyPath.c_str(), "w+bx"));
    if (!in || !out || !files::CopyFileContents(in.get(), out.get()) || ::fsync(fileno(out.get())) != 0) {
      Fail("safety copy failed");
      return false;
    }
    UseSafetyCopy(fileno(out.get()));
  }
  std::vector<char> t(target.begin(), target.end()), p(patch.begin(), patch.end());
  t.push_back('\0');
  p.push_back('\0');
  const int64_t before = WrittenBytes();
  const PatchResult result = ApplyPatch(t.data(), p.data(), 0, EmptyCallback);
  if (written) *written = WrittenBytes() - before;
  out.reset();
  if (copy) ::unlink(copyPath.c_str());
  if (result != prOk) {
    Fail(std::string(PatchResultMessage(result)) + " " + PatchFailureCause());
    return false;
  }
  return SyncPath(target) || (Fail("fsync failed"), false);
}

// The patch timed with its safety copy, then turned back untimed.
Timing TimeCopyAndApply(const std::string& dir, const std::string& target, const std::string& patch, bool checked) {
  const Stopwatch stopwatch;
  int64_t written = -1;
  if (!CopyAndApply(dir + "/" + target, dir + "/" + patch, true, &written)) return Failed();
  Timing timing = stopwatch.Stop();
  timing.writtenBytes = written;
  const std::string back = patch.substr(0, patch.find('.')) + "-back" + patch.substr(patch.find('.'));
  if (!CopyAndApply(dir + "/" + target, dir + "/" + back, checked, nullptr)) return Failed();
  return timing;
}

// Another build of varnel-cli, for a before-and-after comparison in one run: the
// program VARNEL_BENCH_CLI_BEFORE names, when set; its rows are left out otherwise.
const char* CliBefore() { return std::getenv("VARNEL_BENCH_CLI_BEFORE"); }

// varnel-cli (or `cli`) with the 24 MiB BPS, turned back untimed.
Timing TimeCliBps24(const std::string& dir, const char* cli = nullptr) {
  const std::string program = cli ? cli : CliPath();
  const Timing timing = TimeProgram({program, "--quiet", dir + "/bps24.bin", dir + "/bps24.bps"});
  if (timing.wallNs < 0 || !CopyAndApply(dir + "/bps24.bin", dir + "/bps24-back.bps", true, nullptr)) return Failed();
  return timing;
}

// Each change written at its offset with one pwrite (or as few as it takes).
bool WriteChanges(int fd, const std::vector<Change>& changes) {
  for (const Change& change : changes) {
    if (!WriteFully(fd, change.data.data(), change.data.size(), static_cast<off_t>(change.offset))) return false;
  }
  return true;
}

// The same floor as a program of its own (varnel-bench-floor), started and timed
// as varnel-cli is: from the fork to the exit, with the child's own rusage. It
// reads the changes from bps24.changes; they are put back untimed.
Timing TimeBpsFloorProgram(const std::string& dir) {
  const std::string path = dir + "/bps24.bin";
  std::vector<Change> originals;
  if (!OriginalBytes(path, Bps24Changes(), originals)) return Fail("cannot read bps24.bin");
  const std::string floor = (fs::path(SelfPath()).parent_path() / "varnel-bench-floor").string();
  const Timing timing = TimeProgram({floor, path, dir + "/floor.copy", dir + "/bps24.changes"});
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open bps24.bin");
  const bool putBack = WriteChanges(fd, originals);
  ::close(fd);
  return putBack ? timing : Fail("write failed");
}

// The run's own floor for a BPS: the safety copy made in the kernel and synced,
// and its folder synced (without its name on the disk, a crash could lose the copy
// while the target is being changed); one read of the whole target for its CRC32;
// the changed bytes written; the target synced; the copy removed (on a file system
// mounted with discard, freeing its blocks is a disk command of its own). The
// changes are put back untimed.
Timing TimeBpsFloor(const std::string& dir) {
  constexpr size_t kBuffer = 1024 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  std::memset(buffer.get(), 0, kBuffer);
  const std::string path = dir + "/bps24.bin";
  const std::vector<Change> changes = Bps24Changes();
  std::vector<Change> originals;
  if (!OriginalBytes(path, changes, originals)) return Fail("cannot read bps24.bin");
  const Stopwatch stopwatch;
  if (!KernelCopySynced(path, dir + "/floor.copy") || !SyncPath(dir)) return Fail("the floor's copy failed");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open bps24.bin");
  uLong crc = crc32(0, nullptr, 0);
  for (off_t at = 0;; at += static_cast<off_t>(kBuffer)) {
    const ssize_t got = ::pread(fd, buffer.get(), kBuffer, at);
    if (got < 0) return Fail("read failed");
    if (got == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(got));
  }
  if (!WriteChanges(fd, changes)) return Fail("write failed");
  if (::fsync(fd) != 0) return Fail("fsync failed");
  if (::unlink((dir + "/floor.copy").c_str()) != 0) return Fail("cannot remove the floor's copy");
  Timing timing = stopwatch.Stop();
  if (!WriteChanges(fd, originals)) return Fail("write failed");
  ::close(fd);
  return timing;
}

// cp of a file and a sync of the copy, which is then removed.
Timing TimeCpSynced(const std::string& dir, const std::string& from) {
  const Timing timing = TimeCp(dir, from, from + ".copy", nullptr, true);
  ::unlink((dir + "/" + from + ".copy").c_str());
  return timing;
}

// What a patcher that writes a new file does for the xdelta row: the image kept
// aside (cp), xdelta3 -d writing the patched image as a new file, both synced.
Timing TimeXdelta3(const std::string& dir) {
  const Stopwatch stopwatch;
  const Timing cp = TimeProgram({"cp", dir + "/disc.iso", dir + "/disc.copy"});
  if (cp.wallNs < 0) return cp;
  const Timing xd = TimeProgram({"xdelta3", "-d", "-f", "-s", dir + "/disc.iso", dir + "/disc.xdelta", dir + "/disc.out"});
  if (xd.wallNs < 0) return xd;
  if (!SyncPath(dir + "/disc.copy") || !SyncPath(dir + "/disc.out")) return Fail("fsync failed");
  const Timing all = stopwatch.Stop();
  return {all.wallNs, cp.cpuNs + xd.cpuNs + all.cpuNs, std::max(cp.peakKiB, xd.peakKiB)};
}

// The engine on the image with a safety copy made first, as the patch command
// makes it: the bytes the run writes after it (wchar, the bytes handed to write
// calls) go to stderr, for the table's notes.
Timing TimeXdeltaEngine(const std::string& dir) {
  const std::string target = dir + "/disc.iso";
  files::Stream in(std::fopen(target.c_str(), "rb"));
  files::Stream copy(std::fopen((target + ".tmp").c_str(), "wb+x"));
  if (!in || !copy || !files::CopyFileContents(in.get(), copy.get()) || std::fflush(copy.get()) != 0) {
    return Fail("safety copy failed");
  }
  UseSafetyCopy(fileno(copy.get()));
  const int64_t before = WrittenBytes();
  const Timing timing = TimeApply(target, dir + "/disc.xdelta", 0, EmptyCallback);
  std::fprintf(stderr, "xdelta-engine: %lld bytes written after the safety copy\n",
               static_cast<long long>(WrittenBytes() - before));
  return timing;
}

Timing RunChild(const std::string& name, const std::string& dir) {
  if (name == "image") return {1, 0};  // nothing but the program itself
  if (name == "records") return TimeApply(dir + "/target64.bin", dir + "/records.ips", 0, EmptyCallback);
  if (name == "records-pwrite") return TimePwrites(dir, "records.ips", "target64.bin");
  if (name == "records-zip") return TimeApply(dir + "/target64.bin", dir + "/records.zip", 0, EmptyCallback);
  if (name == "bulk") return TimeApply(dir + "/target16.bin", dir + "/bulk.ips", 0, EmptyCallback);
  if (name == "bulk-write") return TimeBulkWrite(dir);
  if (name == "bulk-readwrite") return TimeReadWrite(dir);
  if (name == "rom-zip") return TimeApply(dir + "/rom.zip", dir + "/rom.ips", 0, EmptyCallback);
  if (name == "rom-zlib") return TimeZlib(dir);
  if (name == "backup") return TimeApply(dir + "/huge.bin", dir + "/empty.ips", OptionsWord(true, false), EmptyCallback);
  if (name == "safety") return TimeSafetyCopy(dir, "huge.bin");
  if (name == "cp") return TimeCp(dir, "huge.bin", "huge.copy", nullptr, false);
  if (name == "cp-sync") return TimeCp(dir, "huge.bin", "huge.copy", nullptr, true);
  if (name == "cli-image") return TimeCli(dir, "cli16.bin", "empty.ips");
  if (name == "cli-records") return TimeCli(dir, "cli16.bin", "records.ips");
  if (name == "cli-records1m") return TimeCli(dir, "cli16.bin", "records1m.ips");
  if (name == "floor16") return TimeFloor(dir, "cli16.bin");
  if (name == "safety-sparse") return TimeSafetyCopy(dir, "sparse.bin");
  if (name == "cp-sparse-sync") return TimeCp(dir, "sparse.bin", "sparse.copy", "--sparse=always", true);
  if (name == "cli-sparse") return TimeCli(dir, "sparse.bin", "sparse.ips");
  if (name == "bps1g") return TimeCopyAndApply(dir, "big1g.bin", "big1g.bps", true);
  if (name == "ups1g") return TimeCopyAndApply(dir, "big1g.bin", "big1g.ups", true);
  if (name == "ips32-1g") return TimeCopyAndApply(dir, "big1g.bin", "big1g.ips32", false);
  if (name == "cp-big1g-sync") return TimeCp(dir, "big1g.bin", "big1g.copy", "--sparse=always", true);
  if (name == "bps256") return TimeCopyAndApply(dir, "bps256.bin", "bps256.bps", true);
  if (name == "cp-bps256-sync") return TimeCpSynced(dir, "bps256.bin");
  if (name == "cli-bps24") return TimeCliBps24(dir);
  if (name == "cli-bps24-before") return TimeCliBps24(dir, CliBefore());
  if (name == "floor-bps24") return TimeBpsFloor(dir);
  if (name == "floor-bps24-program") return TimeBpsFloorProgram(dir);
  if (name == "ppf700") return TimeCopyAndApply(dir, "ppf700.bin", "ppf700.ppf", false);
  if (name == "cp-ppf700-sync") return TimeCpSynced(dir, "ppf700.bin");
  if (name == "cli-chain10") return TimeCliChain(dir);
  if (name == "cli-chain1") return TimeCli(dir, "chain64.bin", "chain-all.ips");
  if (name == "cli-xdelta") return TimeCli(dir, "disc.iso", "disc.xdelta");
  if (name == "xdelta-engine") return TimeXdeltaEngine(dir);
  if (name == "xdelta3-cp") return TimeXdelta3(dir);
  return Fail("unknown measurement " + name);
}

// ---------------------------------------------------------------------------
// Driver side.

struct Measurement {
  std::string name;
  std::string program;              // the executable that runs it
  std::function<void()> prepare;    // untimed, before each repetition
  std::vector<double> ns;     // wall-clock
  std::vector<double> cpuNs;  // user + system
  long peakKiB = 0;
  int64_t writtenBytes = -1;  // the most of any repetition, where the child counts them
  bool failed = false;
};

struct Row {
  const char* workload;
  const char* measured;
  const char* baseline;
  const char* goalText;
  double goalRatio;        // 0: the goal is extra microseconds per record instead
  double goalExtraUs;
  double goalPeakMiB;      // 0: none; else the most the peak may lie above `image`'s
  bool informational;      // a reference line, without a goal of its own
  const char* image;       // the program's own peak: the same program doing nothing
  // The bytes the measured run writes after its safety copy must be no more than
  // the patch's own (ExpectedWritten, set as the inputs are made).
  bool countsWritten = false;
};

// The bytes each patch of the other formats changes, by measurement.
std::map<std::string, int64_t> ExpectedWritten;

// "image" is this driver started as a child that does nothing; "cli-image" is
// varnel-cli applying an empty patch (safety copy and all, no records).
const Row kRows[] = {
    {"200,000 records onto a 16 MiB target, varnel-cli", "cli-records", "floor16", "<= 1.3x, <= 16 MiB", 1.3, 0, 16,
     false, "cli-image"},
    {"1,000,000 records onto a 16 MiB target, varnel-cli", "cli-records1m", "floor16", "<= 1.3x, <= 16 MiB", 1.3, 0,
     16, false, "cli-image"},
    {"200,000 records onto a 64 MiB target", "records", "records-pwrite", "<= 1.5x, <= 16 MiB", 1.5, 0, 16, false,
     "image"},
    {"16 MiB in 65,535-byte records", "bulk", "bulk-write", "<= 1.5x, <= 16 MiB", 1.5, 0, 16, false, "image"},
    {"  (same, against pread + pwrite per record)", "bulk", "bulk-readwrite", "reference", 0, 0, 0, true, nullptr},
    {"200,000 records from a deflated ZIP entry", "records-zip", "records", "<= 1.3x, <= 16 MiB", 1.3, 0, 16, false,
     "image"},
    {"32 MiB ROM in a ZIP target, 1,000 records", "rom-zip", "rom-zlib", "<= 1.15x, <= 16 MiB", 1.15, 0, 16, false,
     "image"},
    {"backup of a 256 MiB target", "backup", "cp", "<= 1.1x, <= 16 MiB", 1.1, 0, 16, false, "image"},
    {"safety copy of a 256 MiB target (synced)", "safety", "cp-sync", "<= 1.1x, <= 16 MiB", 1.1, 0, 16, false,
     "image"},
    {"  (same, against cp without sync)", "safety", "cp", "reference", 0, 0, 0, true, nullptr},
    {"1 GiB sparse target: safety copy (synced)", "safety-sparse", "cp-sparse-sync", "<= 1.2x, space <= data", 1.2, 0,
     16, false, "image"},
    {"  (varnel-cli on it, 1,000 records near 16 MiB)", "cli-sparse", "cp-sparse-sync", "reference", 0, 0, 16, true,
     "cli-image"},
    // The safety copy is made once for the whole chain: ten patches cost what
    // one with all their records does.
    {"10 IPS patches of 20,000 records onto a 64 MiB target, varnel-cli", "cli-chain10", "cli-chain1",
     "<= 1.2x, <= 16 MiB", 1.2, 0, 16, false, "cli-image"},
    {"2 GiB sparse image, 4 MiB xdelta patch, varnel-cli", "cli-xdelta", "xdelta3-cp", "<= 1.2x, <= 64 MiB", 1.2, 0, 64,
     false, "cli-image"},
    {"  (the engine alone, after its safety copy)", "xdelta-engine", "xdelta3-cp", "reference", 0, 0, 0, true, "image"},
    {"200,000 records, progress window", "window", "window-empty", "<= 2 us/record extra", 0, 2.0, 0, false, nullptr},
    {"BPS on a 1 GiB sparse target (safety copy, checks, 1,000 changes)", "bps1g", "cp-big1g-sync", "<= 16 MiB", 0, 0,
     16, false, "image"},
    {"UPS on a 1 GiB sparse target (the same changes)", "ups1g", "cp-big1g-sync", "<= 16 MiB", 0, 0, 16, false,
     "image"},
    {"IPS32 on a 1 GiB sparse target (the same changes)", "ips32-1g", "cp-big1g-sync", "<= 16 MiB", 0, 0, 16, false,
     "image"},
    {"BPS changing 8 KiB of a 256 MiB file (safety copy, checks)", "bps256", "cp-bps256-sync",
     "writes only the changes", 0, 0, 0, false, nullptr, true},
    // Against its floor run as a program, as varnel-cli is; the second row keeps
    // the floor timed inside a running process (no start, no exit) beside it.
    {"24 MiB BPS, 200 changes, varnel-cli", "cli-bps24", "floor-bps24-program", "<= 1.3x, <= 16 MiB", 1.3, 0, 16,
     false, "cli-image"},
    {"  (same, against the floor timed inside a running process)", "cli-bps24", "floor-bps24", "reference", 0, 0, 16,
     true, "cli-image"},
    {"  (same, the varnel-cli VARNEL_BENCH_CLI_BEFORE names)", "cli-bps24-before", "floor-bps24-program", "reference",
     0, 0, 16, true, "cli-image"},
    {"PPF3 on a 700 MiB image (safety copy, block check)", "ppf700", "cp-ppf700-sync", "writes only the patch's data",
     0, 0, 16, false, "image", true},
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void SyncFolder(const std::string& dir) {
  if (int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// Runs one measurement in a child; false when the child failed.
bool RunOnce(Measurement& m, const std::string& dir) {
  if (m.prepare) m.prepare();
  // Dirty pages of the previous run are written out first, so that their
  // write-back does not land in this one.
  SyncFolder(dir);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execl(m.program.c_str(), m.program.c_str(), "--child", m.name.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    std::perror("exec");
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  char* rest = nullptr;
  const double ns = std::strtod(out.c_str(), &rest);
  const double cpuNs = std::strtod(rest, &rest);
  const long peak = std::strtol(rest, &rest, 10);
  const long long written = std::strtoll(rest, nullptr, 10);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ns <= 0 || peak <= 0) return false;
  m.ns.push_back(ns);
  m.cpuNs.push_back(cpuNs);
  m.peakKiB = std::max(m.peakKiB, peak);
  if (written >= 0) m.writtenBytes = std::max<int64_t>(m.writtenBytes, written);
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

std::string Duration(double ns) {
  char text[32];
  if (ns >= 10e9) {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  } else if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
  }
  return text;
}

std::string Memory(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
  return text;
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
}

std::string CpuName() {
  std::string cpuinfo;
  if (!ReadWholeFile("/proc/cpuinfo", cpuinfo)) return "unknown CPU";
  const size_t at = cpuinfo.find("model name");
  if (at == std::string::npos) return "unknown CPU";
  const size_t colon = cpuinfo.find(':', at);
  return cpuinfo.substr(colon + 2, cpuinfo.find('\n', colon) - colon - 2);
}

void PrintMachine(const std::string& dir) {
  utsname name{};
  ::uname(&name);
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  std::printf("machine: %s, %ld cores online, %.1f GiB RAM, Linux %s; files in %s\n", CpuName().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN), static_cast<double>(pages) * pageSize / (1024.0 * 1024 * 1024),
              name.release, dir.c_str());
}

// The one-minute load average: on a shared machine it says how much to trust the
// wall-clock columns.
std::string LoadAverage() {
  std::string load;
  if (!ReadWholeFile("/proc/loadavg", load)) return "unknown";
  return load.substr(0, load.find(' '));
}

// The patches of `changes` to dir/NAME.bin in the formats named by their
// extensions, each with its way back (NAME-back.EXT).
bool OtherFormatPatches(const std::string& dir, const std::string& name, const std::vector<Change>& changes,
                        const std::vector<std::string>& extensions) {
  const std::string path = dir + "/" + name + ".bin";
  std::vector<Change> originals;
  uint32_t sourceCrc = 0, targetCrc = 0;
  uint64_t size = 0;
  if (!OriginalBytes(path, changes, originals) || !CrcWith(path, {}, sourceCrc, size) ||
      !CrcWith(path, changes, targetCrc, size)) {
    return false;
  }
  std::string block(1024, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::pread(fd, block.data(), block.size(), 0x9320) != 1024 || ::close(fd) != 0) return false;
  for (const std::string& extension : extensions) {
    std::string there, back;
    if (extension == ".bps") {
      there = BuildBps(size, sourceCrc, targetCrc, changes);
      back = BuildBps(size, targetCrc, sourceCrc, originals);
    } else if (extension == ".ups") {
      there = BuildUps(size, sourceCrc, targetCrc, changes, originals);
      back = BuildUps(size, targetCrc, sourceCrc, originals, changes);
    } else if (extension == ".ips32") {
      there = BuildIps32(changes);
      back = BuildIps32(originals);
    } else {
      there = BuildPpf3(changes, originals, block);
      back = BuildPpf3(originals, changes, block);
    }
    if (!WriteWholeFile(dir + "/" + name + extension, there) || !WriteWholeFile(dir + "/" + name + "-back" + extension, back)) {
      return false;
    }
  }
  return true;
}

// Makes the inputs that the chosen rows need. Every generator has its own seed, so
// an input does not change when another is left out.
bool MakeInputs(const std::string& dir, const std::map<std::string, bool>& needed) {
  auto need = [&](const char* name) { return needed.count(name) > 0; };
  if (need("records") || need("records-pwrite") || need("records-zip") || need("window") || need("window-empty")) {
    Random random(kSeed);
    const std::string patch = BuildIps(RandomRecords(random, kRecordCount, 16 * kMiB));
    if (!WriteNoiseFile(dir + "/target64.bin", random, 64 * kMiB) || !WriteWholeFile(dir + "/records.ips", patch) ||
        !WriteZipEntry(dir + "/records.zip", "RECORDS.IPS", patch, Z_DEFAULT_COMPRESSION)) {
      return false;
    }
  }
  if (need("bulk") || need("bulk-write") || need("bulk-readwrite")) {
    Random random(kSeed + 1);
    if (!WriteNoiseFile(dir + "/target16.bin", random, 16 * kMiB) ||
        !WriteWholeFile(dir + "/bulk.ips", BuildIps(CoveringRecords(random, 16 * kMiB, 65535)))) {
      return false;
    }
  }
  if (need("rom-zip") || need("rom-zlib")) {
    Random random(kSeed + 2);
    if (!WriteZipEntry(dir + "/rom-pristine.zip", "GAME.SFC", RomLike(random, 32 * kMiB), 9) ||
        !WriteWholeFile(dir + "/rom.ips", BuildIps(RandomRecords(random, 1000, 16 * kMiB)))) {
      return false;
    }
  }
  if (!WriteWholeFile(dir + "/empty.ips", "PATCHEOF")) return false;
  if (need("backup") || need("safety") || need("cp") || need("cp-sync")) {
    Random random(kSeed + 3);
    if (!WriteNoiseFile(dir + "/huge.bin", random, 256 * kMiB)) return false;
  }
  if (need("cli-records") || need("cli-records1m") || need("floor16") || need("cli-image")) {
    Random random(kSeed + 4);
    if (!WriteNoiseFile(dir + "/cli16.bin", random, 16 * kMiB)) return false;
    // The same 200,000 records as the first workload's.
    Random same(kSeed);
    const std::vector<Record> records = RandomRecords(same, kRecordCount, 16 * kMiB);
    if (!WriteWholeFile(dir + "/records.ips", BuildIps(records)) ||
        !WriteWholeFile(dir + "/records1m.ips", BuildIps(RandomRecords(random, 1'000'000, 16 * kMiB)))) {
      return false;
    }
  }
  if (need("safety-sparse") || need("cp-sparse-sync") || need("cli-sparse")) {
    // 1 GiB, of which 4 MiB at the start and 4 MiB at the end hold data; the patch
    // writes as near the end as an IPS patch reaches, the 1 MiB below 16 MiB.
    Random random(kSeed + 5);
    std::vector<Record> records = RandomRecords(random, 1000, static_cast<uint32_t>(kMiB));
    for (Record& r : records) r.offset += static_cast<uint32_t>(15 * kMiB);
    if (!WriteSparseFile(dir + "/sparse.bin", random, 1024 * kMiB, 4 * kMiB) ||
        !WriteWholeFile(dir + "/sparse.ips", BuildIps(records))) {
      return false;
    }
  }
  if (need("bps1g") || need("ups1g") || need("ips32-1g") || need("cp-big1g-sync")) {
    // 1 GiB with 4 MiB of data at each end; 1,000 changes of 1 to 16 bytes all over.
    Random random(kSeed + 6);
    const std::string path = dir + "/big1g.bin";
    if (!WriteSparseFile(path, random, 1024 * kMiB, 4 * kMiB)) return false;
    const std::vector<Change> changes = RandomChanges(random, 1000, 1, 16, 1024 * kMiB);
    if (!OtherFormatPatches(dir, "big1g", changes, {".bps", ".ups", ".ips32"})) return false;
    for (const char* name : {"bps1g", "ups1g", "ips32-1g"}) ExpectedWritten[name] = ChangedBytes(changes);
  }
  if (need("bps256") || need("cp-bps256-sync")) {
    // 8 changes of 1 KiB.
    Random random(kSeed + 8);
    if (!WriteNoiseFile(dir + "/bps256.bin", random, 256 * kMiB)) return false;
    const std::vector<Change> changes = RandomChanges(random, 8, 1024, 1024, 256 * kMiB);
    if (!OtherFormatPatches(dir, "bps256", changes, {".bps"})) return false;
    ExpectedWritten["bps256"] = ChangedBytes(changes);
  }
  if (need("cli-bps24") || need("floor-bps24") || need("floor-bps24-program")) {
    Random random(kSeed + 9);
    if (!WriteNoiseFile(dir + "/bps24.bin", random, 24 * kMiB) ||
        !OtherFormatPatches(dir, "bps24", Bps24Changes(), {".bps"}) ||
        !WriteWholeFile(dir + "/bps24.changes", BuildFloorChanges(Bps24Changes()))) {
      return false;
    }
  }
  if (need("ppf700") || need("cp-ppf700-sync")) {
    // A CD image: 700 MiB of data; 2,000 changes of 1 to 300 bytes, none in the
    // block the patch checks.
    Random random(kSeed + 10);
    if (!WriteNoiseFile(dir + "/ppf700.bin", random, 700 * kMiB)) return false;
    std::vector<Change> changes;
    for (const Change& c : RandomChanges(random, 2000, 1, 300, 700 * kMiB)) {
      if (c.offset + c.data.size() <= 0x9320 || c.offset >= 0x9320 + 1024) changes.push_back(c);
    }
    if (!OtherFormatPatches(dir, "ppf700", changes, {".ppf"})) return false;
    ExpectedWritten["ppf700"] = ChangedBytes(changes);
  }
  if (need("cli-chain10") || need("cli-chain1")) {
    // 200,000 records in ten patches of 20,000, and the same records in one.
    Random random(kSeed + 6);
    const std::vector<Record> records = RandomRecords(random, kRecordCount, 16 * kMiB);
    if (!WriteNoiseFile(dir + "/chain64.bin", random, 64 * kMiB) ||
        !WriteWholeFile(dir + "/chain-all.ips", BuildIps(records))) {
      return false;
    }
    const size_t part = records.size() / kChainPatches;
    for (int i = 0; i < kChainPatches; ++i) {
      const std::vector<Record> slice(records.begin() + static_cast<ptrdiff_t>(part * i),
                                      i + 1 == kChainPatches ? records.end()
                                                             : records.begin() + static_cast<ptrdiff_t>(part * (i + 1)));
      if (!WriteWholeFile(dir + "/chain" + std::to_string(i + 1) + ".ips", BuildIps(slice))) return false;
    }
  }
  if (need("cli-xdelta") || need("xdelta-engine") || need("xdelta3-cp")) {
    // A 2 GiB image, 4 MiB of data at its start and 4 MiB at its end; the new one
    // has 4 MiB of other data in the hole at 1 GiB and a byte changed in every
    // 64 KiB of the data at its start: an xdelta patch of about 4 MiB, made by
    // xdelta3 with its defaults.
    Random random(kSeed + 6);
    const std::string pristine = dir + "/disc-pristine.iso", changed = dir + "/disc-new.iso";
    if (!WriteSparseFile(pristine, random, 2048 * kMiB, 4 * kMiB) ||
        std::system(("cp --sparse=always '" + pristine + "' '" + changed + "'").c_str()) != 0) {
      return false;
    }
    FILE* out = std::fopen(changed.c_str(), "rb+");
    if (!out) return false;
    bool ok = std::fseek(out, static_cast<long>(1024 * kMiB), SEEK_SET) == 0;
    for (size_t done = 0; ok && done < 4 * kMiB; done += kMiB) {
      const std::string block = Noise(random, kMiB);
      ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    }
    for (size_t at = 0; ok && at < 4 * kMiB; at += 64 * 1024) {
      ok = std::fseek(out, static_cast<long>(at), SEEK_SET) == 0 && std::fputc('!', out) != EOF;
    }
    if (std::fclose(out) != 0 || !ok) return false;
    const std::string encode = "xdelta3 -e -f -s '" + pristine + "' '" + changed + "' '" + dir + "/disc.xdelta'";
    if (std::system(encode.c_str()) != 0) return false;
    fs::remove(changed);
  }
  return true;
}

int Drive(int reps, const std::string& only, const std::string& parent) {
  std::string templ = parent + "/varnel-bench-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = templ;
  const std::string self = SelfPath();
  const std::string window = (fs::path(self).parent_path() / "varnel-bench-window").string();
  const bool haveWindow = fs::exists(window);

  std::vector<const Row*> rows;
  for (const Row& row : kRows) {
    if (std::string(row.measured).ends_with("-before") && !CliBefore()) continue;
    if (only.empty() || std::string(row.measured).find(only) != std::string::npos ||
        std::string(row.baseline).find(only) != std::string::npos) {
      rows.push_back(&row);
    }
  }
  // Measurements in first-use order, each run once per repetition even when two
  // rows share it.
  std::vector<std::unique_ptr<Measurement>> measurements;
  std::map<std::string, Measurement*> byName;
  std::map<std::string, bool> needed;
  for (const Row* row : rows) {
    for (const char* name : {row->measured, row->baseline, row->image}) {
      if (!name || byName.count(name)) continue;
      const bool isWindow = std::string(name).starts_with("window");
      if (isWindow && !haveWindow) continue;
      auto m = std::make_unique<Measurement>();
      m->name = name;
      m->program = isWindow ? window : self;
      if (m->name == "rom-zip") m->prepare = [dir] { CopyFile(dir + "/rom-pristine.zip", dir + "/rom.zip"); };
      if (m->name == "backup") m->prepare = [dir] { fs::remove(dir + "/huge.bin.BAK"); };
      if (m->name == "safety") m->prepare = [dir] { fs::remove(dir + "/huge.bin.tmp"); };
      if (m->name.starts_with("cp")) m->prepare = [dir] { fs::remove(dir + "/huge.copy"); fs::remove(dir + "/sparse.copy"); };
      if (m->name == "safety-sparse") m->prepare = [dir] { fs::remove(dir + "/sparse.bin.tmp"); };
      if (m->name.find("xdelta") != std::string::npos) {
        // Every run patches the image as it was made.
        m->prepare = [dir] {
          for (const char* name : {"disc.copy", "disc.out", "disc.iso.tmp"}) fs::remove(dir + "/" + name);
          const std::string restore = "cp --sparse=always '" + dir + "/disc-pristine.iso' '" + dir + "/disc.iso'";
          if (std::system(restore.c_str()) != 0) std::fprintf(stderr, "varnel-bench: cannot restore disc.iso\n");
        };
      }
      byName[name] = m.get();
      needed[name] = true;
      measurements.push_back(std::move(m));
    }
  }

  PrintMachine(dir);
  const std::string loadBefore = LoadAverage();
  std::fflush(stdout);
  std::fprintf(stderr, "making the inputs...\n");
  if (!MakeInputs(dir, needed)) {
    std::fprintf(stderr, "varnel-bench: cannot make the inputs in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }
  // Disk space the sparse target's safety copy took, and the target's data then.
  int64_t sparseDataBytes = 0;
  int64_t sparseCopyBytes = 0;
  // Each repetition runs everything once; the order turns round every time, so
  // that a workload and its baseline share the machine's moods evenly.
  for (int rep = 0; rep < reps; ++rep) {
    std::fprintf(stderr, "repetition %d of %d\n", rep + 1, reps);
    for (size_t i = 0; i < measurements.size(); ++i) {
      const size_t at = rep % 2 ? measurements.size() - 1 - i : i;
      Measurement& m = *measurements[at];
      if (!m.failed && !RunOnce(m, dir)) {
        std::fprintf(stderr, "varnel-bench: %s failed\n", m.name.c_str());
        m.failed = true;
      }
      if (m.name == "safety-sparse") {
        // Counted once the file system has settled what it allocates for it.
        SyncFolder(dir);
        // The target's own data grows once varnel-cli has patched into its holes, so
        // the two are compared as they stand, the worst repetition kept.
        const int64_t copy = AllocatedBytes(dir + "/sparse.bin.tmp");
        const int64_t data = AllocatedBytes(dir + "/sparse.bin");
        if (sparseCopyBytes == 0 || copy - data > sparseCopyBytes - sparseDataBytes) {
          sparseCopyBytes = copy;
          sparseDataBytes = data;
        }
      }
    }
  }
  fs::remove_all(dir);

  std::printf("load average %s before the runs, %s after\n", loadBefore.c_str(), LoadAverage().c_str());
  std::printf("\nmedians of %d runs; CPU = user + system time of the run's process; peak memory = its\n"
              "largest VmHWM\n\n",
              reps);
  std::printf("| workload | time | baseline | ratio | CPU ratio | goal | met | peak memory (+ above the image) | "
              "baseline's peak |\n");
  std::printf("|---|---:|---:|---:|---:|---|---|---:|---:|\n");
  bool allMet = true;
  for (const Row* row : rows) {
    Measurement* a = byName.count(row->measured) ? byName[row->measured] : nullptr;
    Measurement* b = byName.count(row->baseline) ? byName[row->baseline] : nullptr;
    Measurement* image = row->image && byName.count(row->image) ? byName[row->image] : nullptr;
    if (!a || !b) {
      std::printf("| %s | not built (needs VARNEL_BUILD_UI) | | | | %s | | | |\n", row->workload, row->goalText);
      continue;
    }
    if (a->failed || b->failed) {
      std::printf("| %s | failed | | | | %s | NO | | |\n", row->workload, row->goalText);
      allMet = false;
      continue;
    }
    const double ta = Median(a->ns), tb = Median(b->ns);
    const double ca = Median(a->cpuNs), cb = Median(b->cpuNs);
    const double ratio = ta / tb;
    // The goal is judged on wall-clock time, as a user would see it.
    std::string met;
    if (row->informational) {
      met = "-";
    } else if (row->goalRatio > 0 || row->goalExtraUs == 0) {
      bool ok = row->goalRatio == 0 || ratio <= row->goalRatio;
      if (row->goalPeakMiB > 0) ok = ok && image && a->peakKiB - image->peakKiB <= row->goalPeakMiB * 1024;
      std::string space;
      if (std::string(row->measured) == "safety-sparse") {
        ok = ok && sparseCopyBytes <= sparseDataBytes;
        space = " (copy takes " + Memory(sparseCopyBytes / 1024) + " on disk, the target " +
                Memory(sparseDataBytes / 1024) + ")";
      }
      if (row->countsWritten) {
        const int64_t expected = ExpectedWritten.count(row->measured) ? ExpectedWritten[row->measured] : -1;
        ok = ok && a->writtenBytes >= 0 && a->writtenBytes <= expected;
        space = " (wrote " + std::to_string(a->writtenBytes) + " bytes after the safety copy; the patch changes " +
                std::to_string(expected) + ")";
      }
      met = (ok ? "yes" : "NO") + space;
      allMet = allMet && ok;
    } else {
      const double extraUs = (ta - tb) / 1e3 / kRecordCount;
      const double extraCpuUs = (ca - cb) / 1e3 / kRecordCount;
      char text[96];
      std::snprintf(text, sizeof text, "%s (%+.2f us/record; CPU %+.2f)", extraUs <= row->goalExtraUs ? "yes" : "NO",
                    extraUs, extraCpuUs);
      met = text;
      allMet = allMet && extraUs <= row->goalExtraUs;
    }
    std::string peak = Memory(a->peakKiB);
    if (image && !image->failed) {
      char above[32];
      std::snprintf(above, sizeof above, " (%+.1f MiB)", (a->peakKiB - image->peakKiB) / 1024.0);
      peak += above;
    }
    std::printf("| %s | %s | %s | %.2fx | %.2fx | %s | %s | %s | %s |\n", row->workload, Duration(ta).c_str(),
                Duration(tb).c_str(), ratio, ca / cb, row->goalText, met.c_str(), peak.c_str(),
                Memory(b->peakKiB).c_str());
  }
  return allMet ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return ReportToDriver(RunChild(argv[2], argv[3]));
  }
  int reps = 5;
  std::string only;
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--dir" && i + 1 < argc) {
      parent = argv[++i];
    } else {
      std::fprintf(stderr, "usage: varnel-bench [--reps N] [--only WORD] [--dir PARENT]\n");
      return 64;
    }
  }
  return Drive(reps, only, parent);
}
