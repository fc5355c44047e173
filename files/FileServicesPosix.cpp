// POSIX implementation of the file services.
#include "FileServices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// A write stream over an open descriptor, unbuffered: every copy here writes
// whole 32 KiB blocks, which a stream buffer would only split in two. The
// descriptor is closed when no stream can be made.
FILE* WriteStream(int fd) {
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

}  // namespace

FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool MayReplace(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool CloseWritten(FILE* stream, bool sync) {
  bool ok = std::fflush(stream) == 0;
  if (sync) ok = ::fsync(fileno(stream)) == 0 && ok;
  // The close counts even when something failed before: it must still happen.
  ok = std::fclose(stream) == 0 && ok;
  return ok;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  Stream in(std::fopen(from.c_str(), "rb"));
  if (!in) return false;
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  FILE* out = WriteStream(fd);
  if (!out) return false;
  bool ok = CopyStream(in.get(), out) && std::fflush(out) == 0;
  ok = ok && ::ftruncate(fd, ::ftello(out)) == 0;
  ok = CloseWritten(out) && ok;
  return ok;
}

FILE* CreateNewFile(const std::string& name, bool& taken) {
  taken = false;
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    taken = errno == EEXIST;
    return nullptr;
  }
  FILE* out = WriteStream(fd);
  if (!out) ::unlink(name.c_str());
  return out;
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size) {
  int fd = fileno(stream);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyPermissions(const std::string& model, const std::string& path) {
  struct stat st;
  if (::stat(model.c_str(), &st) != 0) return false;
  // Ownership is kept where the process may set it (as root); otherwise the new
  // file simply belongs to whoever runs the program.
  if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0) { /* not ours to give */ }
  return ::chmod(path.c_str(), st.st_mode & 07777) == 0;
}

std::string ResolveLinks(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string MakePrivateFolder(const std::string& parent) {
  std::string templ = parent + "/.varnel-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return {};
  return buffer.data();
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

namespace {

// flock locks belong to the open file, so every path and link to it meets the
// same lock, and closing the descriptor (or dying) releases it.
class PosixRunLock : public RunLock {
 public:
  explicit PosixRunLock(int fd) : fd_(fd) {}
  ~PosixRunLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<RunLock> LockForRun(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixRunLock>(fd);
}

}  // namespace files
