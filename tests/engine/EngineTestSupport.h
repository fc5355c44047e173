// Helpers shared by the engine suites: readable progress events in failure
// messages, child processes in which writes really fail although the tests run as
// root (a file-size limit, or root's override of permission bits dropped), file
// modes and the open descriptors of this process.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PatchEngine.h"
#include "TestFiles.h"

namespace testfiles {

inline void PrintTo(const ProgressEventRecord& e, std::ostream* os) {
  static const char* const kinds[] = {"peBackup", "peRecord", "peOpening", "peClosing"};
  *os << "{" << e.offset << ", " << e.size << ", " << e.number << ", "
      << (e.kind >= 0 && e.kind < 4 ? kinds[e.kind] : "kind?") << "}";
}

}  // namespace testfiles

namespace enginetest {

inline testfiles::ProgressEventRecord Opening() { return {0, 0, 0, peOpening}; }
inline testfiles::ProgressEventRecord BackupEvent() { return {0, 0, 0, peBackup}; }
inline testfiles::ProgressEventRecord Record(int32_t offset, int32_t size, int32_t number) {
  return {offset, size, number, peRecord};
}

inline int CountRecordEvents() {
  int n = 0;
  for (const auto& e : testfiles::RecordedEvents()) n += e.kind == peRecord;
  return n;
}

// Runs `body` in a forked child and returns its exit status (body's value, 0 to
// 255), or -1 when the child did not exit normally: a crash fails the test.
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() & 0xFF);
  if (pid < 0) return -2;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child whose files may not grow beyond `limit` bytes, with
// SIGXFSZ ignored so that an oversized write fails with EFBIG instead of killing
// the child.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  return RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 250;
    return body();
  });
}

// Runs `body` in a child that has lost the capabilities by which root ignores
// permission bits, so that a folder without write permission really cannot be
// written. Without root the bits hold anyway and nothing needs dropping.
inline int RunWithoutPermissionOverride(const std::function<int()>& body) {
  return RunInChild([&] {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return 251;
    const uint32_t overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    data[0].effective &= ~overrides;
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    if (::syscall(SYS_capset, &header, data) != 0) return 252;
    return body();
  });
}

inline mode_t FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

inline ino_t FileInode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

inline bool IsFolder(const std::string& path) { return std::filesystem::is_directory(path); }

// Entries of /proc/self/fd: a stream the engine forgot to close shows up here.
inline size_t OpenDescriptorCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace enginetest
