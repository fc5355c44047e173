// Running a piece of a test in a forked child, and the faults that only a child may
// take on: a file-size limit, a private mount namespace with a small RAM disk, and
// root's permission overrides dropped. The parent stays untouched whatever the child
// does, and a child that crashes or hangs is reported instead of taking the whole
// test program down. The child sends back a Report; gtest assertions stay in the
// parent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace child {

// Fields written by the child and read back by the parent in the same order.
class Report {
 public:
  Report() = default;
  explicit Report(std::string data) : data_(std::move(data)) {}

  void Put(const std::string& field);
  void PutInt(int64_t value);
  void PutList(const std::vector<std::string>& list);
  // Throw std::runtime_error when the report ends early.
  std::string Get();
  int64_t GetInt();
  std::vector<std::string> GetList();

  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  size_t at_ = 0;
};

struct ChildResult {
  bool exitedNormally = false;  // the body returned (or threw) and the child exited
  int status = 0;               // exit status, or the signal that ended the child
  std::string report;           // what the body returned
  std::string Describe() const;  // for failure messages
};

// Runs `body` in a forked child and returns the text it returned. The child ends
// with _exit, so none of the parent's destructors and exit handlers run in it; an
// exception ends it with status 3 and its text as the report. `cpuSeconds` bounds a
// child that spins (it is then ended by SIGXCPU), so a hang fails the test instead
// of stalling the run.
ChildResult RunInChild(const std::function<std::string()>& body, unsigned cpuSeconds = 60);

// For bodies that answer with a small number (a result code, a yes/no): runs `body`
// in a child and returns its value (0 to 255), or -1 when the child did not end
// normally, so that a crash fails the test instead of passing for a result.
int RunForStatus(const std::function<int()>& body);
// The same, in a child whose files may not grow beyond `bytes` (250 when the limit
// cannot be set): the way to make a write fail when the tests run as root.
int RunWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body);
// The same, in a child bound by permission bits even as root (251 when the
// overrides cannot be dropped).
int RunWithoutPermissionOverride(const std::function<int()>& body);

// --- Faults, for use inside a child only ---------------------------------------

// Sets the soft RLIMIT_FSIZE (writes past it fail with EFBIG; SIGXFSZ, which would
// otherwise end the process, is ignored). LiftFileSizeLimit puts it back to the
// hard limit.
bool LimitFileSize(uint64_t bytes);
bool LiftFileSizeLimit();

// Moves the process into a mount namespace of its own, whose mounts never reach the
// parent's, and mounts a RAM disk of `bytes` on `folder` there.
bool MountPrivateTmpfs(const std::string& folder, uint64_t bytes);
// In the same private namespace: mounts `path` on itself, so that renaming another
// file over it fails (EBUSY) while writing into it still works.
bool BindMountOverItself(const std::string& path);

// Clears (or sets again) CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER in
// the effective set, so that root too is bound by permission bits. Nothing to do
// for other users.
bool SetPermissionOverrides(bool enabled);

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the bounding set, so that a
// program this process then executes is bound by permission bits even as root (the
// effective set is rebuilt at exec; the bounding set is not). Nothing to do for
// other users.
bool DropPermissionOverridesAcrossExec();

// Whether this machine lets a child make a private mount namespace with a RAM disk;
// probed once, in a child, on `emptyFolder` (which stays empty).
bool PrivateMountsAllowed(const std::string& emptyFolder);

}  // namespace child
