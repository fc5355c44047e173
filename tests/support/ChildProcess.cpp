/*
 * Runs a test body in a forked child process and returns what the body returned, carried over a
 * pipe, together with how the child ended. It also provides process-wide changes meant to be made
 * inside that child, so the parent keeps its own state: a CPU limit, a file-size limit, a private
 * mount namespace with tmpfs or bind mounts, and capability bits. Report frames each field as an
 * 8-byte host-order number or length followed by its bytes. Its Get methods read the fields back
 * through a cursor, so they must be called in the same order as the Put calls. RunForStatus and
 * its two variants wrap a body that answers with a small number.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace child {

// The length goes first, so Put("ab") appends the 8 bytes of 2 and then "ab"; Get reads that
// length back to know where the field stops.
void Report::Put(const std::string& field) {
  PutInt(static_cast<int64_t>(field.size()));
  data_ += field;
}

void Report::PutInt(int64_t value) {
  // The value is written in raw host byte order. This works because the writer and the reader are
  // a child and its parent on the same machine.
  data_.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void Report::PutList(const std::vector<std::string>& list) {
  PutInt(static_cast<int64_t>(list.size()));
  for (const std::string& item : list) Put(item);
}

int64_t Report::GetInt() {
  int64_t value;
  if (data_.size() - at_ < sizeof value) throw std::runtime_error("report ends early");
  std::memcpy(&value, data_.data() + at_, sizeof value);
  at_ += sizeof value;
  return value;
}

std::string Report::Get() {
  const int64_t size = GetInt();
  // A negative length is rejected before the cast, which would otherwise turn it into a huge size.
  if (size < 0 || data_.size() - at_ < static_cast<uint64_t>(size)) throw std::runtime_error("report ends early");
  std::string field = data_.substr(at_, static_cast<size_t>(size));
  at_ += static_cast<size_t>(size);
  return field;
}

std::vector<std::string> Report::GetList() {
  std::vector<std::string> list(static_cast<size_t>(GetInt()));
  for (std::string& item : list) item = Get();
  return list;
}

std::string ChildResult::Describe() const {
  if (exitedNormally) return "child exited with status " + std::to_string(status) + ": " + report;
  return "child ended by signal " + std::to_string(status) + " (" + strsignal(status) + ")";
}

namespace {

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ChildResult RunInChild(const std::function<std::string()>& body, unsigned cpuSeconds) {
  int channel[2];
  // The pipe is made before fork, so the child inherits its write end.
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  // Whatever is buffered would otherwise be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(channel[0]);
    // Linux sends SIGXCPU when the soft limit of CPU seconds is used up and SIGKILL at the hard
    // limit. A child that survives SIGXCPU is therefore still ended five CPU seconds later; only
    // CPU time counts.
    rlimit cpu{cpuSeconds, cpuSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    int status = 0;
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("exception: ") + e.what();
      status = 3;
    }
    WriteAll(channel[1], report);
    ::close(channel[1]);
    ::_exit(status);
  }
  ::close(channel[1]);
  ChildResult result;
  char buffer[65536];
  // The parent reads to end of file before waiting. A child writing more than the pipe holds would
  // block on write, so waiting for it first would never return. End of file comes only once every
  // write end is closed, which is why the parent closed its own copy.
  for (;;) {
    ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.report.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitedNormally = true;
    result.status = WEXITSTATUS(status);
  } else {
    // A killed child reports its signal number, for example SIGXCPU after the CPU limit.
    result.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return result;
}

int RunForStatus(const std::function<int()>& body) {
  // The & 0xFF keeps the answer in 0..255, so 256 becomes 0 and -1 becomes 255. The number travels
  // as decimal text.
  const ChildResult child = RunInChild([&] { return std::to_string(body() & 0xFF); });
  // Status 3 from an exception, a signal, or any other nonzero status gives -1, so the text is
  // parsed only when the body returned.
  if (!child.exitedNormally || child.status != 0) return -1;
  return std::stoi(child.report);
}

int RunWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body) {
  return RunForStatus([&] { return LimitFileSize(bytes) ? body() : 250; });
}

int RunWithoutPermissionOverride(const std::function<int()>& body) {
  return RunForStatus([&] { return SetPermissionOverrides(false) ? body() : 251; });
}

bool LimitFileSize(uint64_t bytes) {
  // SIGXFSZ is ignored first because its default action ends the process; with it ignored, a write
  // past the limit fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  // Only the soft limit moves, and setrlimit fails when `bytes` exceeds the hard limit. The hard
  // limit is kept so that LiftFileSizeLimit can restore it.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool LiftFileSizeLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

namespace {

bool EnterPrivateNamespace() {
  // The namespace is entered once per process, and later mounts in the same child reuse it. A
  // forked child starts with its parent's value of this flag.
  static bool entered = false;
  if (entered) return true;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Without this, mounts made here would show up in the parent's namespace where
  // "/" is a shared mount.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  entered = true;
  return true;
}

}  // namespace

bool MountPrivateTmpfs(const std::string& folder, uint64_t bytes) {
  if (!EnterPrivateNamespace()) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool BindMountOverItself(const std::string& path) {
  if (!EnterPrivateNamespace()) return false;
  // MS_BIND without MS_REC binds only this path, not the mounts beneath it.
  return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool SetPermissionOverrides(bool enabled) {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // Capabilities sit in two 32-bit words. CAP_FOWNER, number 3, is bit 3 of data[0]; numbers
    // from 32 up go to data[1].
    const uint32_t bit = 1u << (cap % 32);
    if (enabled) {
      // Only bits that are also permitted are set, since capset rejects an effective bit outside
      // the permitted set.
      data[cap / 32].effective |= bit & data[cap / 32].permitted;
    } else {
      data[cap / 32].effective &= ~bit;
    }
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool DropPermissionOverridesAcrossExec() {
  if (::geteuid() != 0) return true;
  return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

bool PrivateMountsAllowed(const std::string& emptyFolder) {
  // The value is computed by the first call only, and later calls get that answer whatever folder
  // they pass. The probe runs in a child, so its namespace and tmpfs end with it and the folder
  // stays empty for the parent.
  static const bool allowed = [&] {
    const ChildResult probe = RunInChild([&] {
      return std::string(MountPrivateTmpfs(emptyFolder, 65536) ? "yes" : "no");
    });
    return probe.exitedNormally && probe.report == "yes";
  }();
  return allowed;
}

}  // namespace child
