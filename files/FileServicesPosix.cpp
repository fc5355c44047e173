// POSIX implementation of the file services' primitives: descriptors, and names
// only ever relative to a held folder's descriptor (the *at calls), never
// following a link at the last name.
#include "FileServices.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "FilePrimitives.h"

namespace files {

namespace {

int Fd(const HeldHandle& handle) { return static_cast<int>(handle.Get()); }

// Opens `name` in the folder `dir` without following a final link and without
// waiting for a FIFO's other end or a device, then checks that it is a regular file
// and makes the handle blocking again.
int OpenRegularAt(int dir, const std::string& name, int flags) {
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link at the name, which is not followed, is no regular file either (as
    // Windows, which opens the link itself, tells it).
    if (errno == ELOOP) errno = kNotRegularFile;
    return -1;
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = known ? kNotRegularFile : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int FileProblem(const std::string& path) {
  struct stat st;
  if (path.empty()) return ENOENT;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
}

namespace {

// The fallback copy's buffer: as large as cp's.
constexpr size_t kFallbackBufferSize = 128 * 1024;
// Bytes handed to the kernel per call at most.
constexpr size_t kKernelCopyStep = 16 * 1024 * 1024;
// Progress is reported after every 64th of the file, but not more often than every
// 32 KiB (the old buffer's size, which a small file's copy keeps) nor less often
// than every 16 MiB.
constexpr int64_t kProgressParts = 64;

// Copies [offset, offset + size) of `from` to the same place in `to` by reading
// and writing; stops early at the end of `from`. `done` receives the bytes copied.
bool CopyByBuffer(int from, FILE* to, int64_t offset, int64_t size, int64_t& done,
                  std::unique_ptr<char[]>& buffer) {
  done = 0;
  if (!buffer) buffer.reset(new (std::nothrow) char[kFallbackBufferSize]);
  if (!buffer) return false;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, kFallbackBufferSize));
    const ssize_t got = ::pread(from, buffer.get(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!WriteAt(to, offset + done, buffer.get(), static_cast<size_t>(got))) return false;
    done += got;
  }
  return true;
}

// Copies [offset, offset + size) of `from` to the same place in `to` inside the
// kernel (which shares the blocks where the file system can), falling back to the
// buffer where the kernel cannot copy between these files. Stops early at the end
// of `from`; `done` receives the bytes copied.
bool CopyRange(int from, FILE* to, int64_t offset, int64_t size, int64_t& done,
               std::unique_ptr<char[]>& buffer) {
  done = 0;
  while (done < size) {
    loff_t in = offset + done;
    loff_t out = in;
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, kKernelCopyStep));
    const ssize_t got = ::copy_file_range(from, &in, fileno(to), &out, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Another file system, an old kernel, a file kind the call does not take.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
        int64_t rest = 0;
        const bool ok = CopyByBuffer(from, to, offset + done, size - done, rest, buffer);
        done += rest;
        return ok;
      }
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  return true;
}

}  // namespace

bool CopyFileContents(FILE* in, FILE* out, const CopyProgress& progress) {
  const int from = fileno(in);
  const int to = fileno(out);
  struct stat st;
  if (::fstat(from, &st) != 0) return false;
  std::unique_ptr<char[]> buffer;
  const off_t position = ::lseek(from, 0, SEEK_CUR);
  // Where `in` has holes the copy gets holes as well, so `out` starts empty: an old
  // content there would otherwise show through.
  if (::ftruncate(to, 0) != 0) return false;

  int64_t total = static_cast<int64_t>(st.st_size);
  int64_t at = 0;
  bool ok = true;
  if (!S_ISREG(st.st_mode)) {
    // No length to go by: read to the end.
    int64_t done = 0;
    ok = CopyByBuffer(from, out, 0, INT64_MAX, done, buffer);
    total = done;
    if (ok && progress) progress(static_cast<uint64_t>(total), static_cast<uint64_t>(total));
    at = total;
  }
  const int64_t progressStep =
      std::clamp<int64_t>(total / kProgressParts, kCopyBufferSize, static_cast<int64_t>(kKernelCopyStep));
  // Only the data regions are copied, so a sparse file's copy stays sparse.
  while (ok && at < total) {
    off_t data = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    off_t hole = data < 0 ? -1 : ::lseek(from, data, SEEK_HOLE);
    if (data < 0 || hole < 0) {
      // The file system cannot tell: everything left is data.
      data = static_cast<off_t>(at);
      hole = static_cast<off_t>(total);
    }
    const int64_t end = std::min<int64_t>(hole, total);
    for (int64_t start = data; ok && start < end;) {
      const int64_t step = std::min<int64_t>(end - start, progressStep);
      int64_t done = 0;
      ok = CopyRange(from, out, start, step, done, buffer);
      if (ok && done < step) total = start + done;  // `in` ended early: it was cut meanwhile
      start += done;
      if (ok && progress && start < total) progress(static_cast<uint64_t>(start), static_cast<uint64_t>(total));
      if (done < step) break;
    }
    at = end;
  }
  if (ok && progress && S_ISREG(st.st_mode)) progress(static_cast<uint64_t>(total), static_cast<uint64_t>(total));
  if (position >= 0) ::lseek(from, position, SEEK_SET);
  // Also makes the holes at the end.
  return ok && ::ftruncate(to, static_cast<off_t>(total)) == 0;
}

bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size) {
  Step();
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

int64_t ReadAt(FILE* stream, int64_t offset, void* data, size_t size) {
  int fd = fileno(stream);
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t FileLength(FILE* stream) {
  struct stat st;
  if (::fstat(fileno(stream), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool SetFileLength(FILE* stream, int64_t length) {
  return ::ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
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

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- Files and folders held open -------------------------------------------------

const int kNotRegularFile = -1000;
const int kLockedElsewhere = EWOULDBLOCK;
const int kReadersHoldLock = -1001;
const int kReplacedMeanwhile = ESTALE;
const int kForeignLink = -1002;

void HeldHandle::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

int LastError() { return errno; }

std::string ErrorText(int error) {
  if (error == kNotRegularFile) return "Not a regular file";
  if (error == kForeignLink) return "A link owned by another user, which root does not follow";
  return std::strerror(error);
}

bool OpenFolder(const std::string& path, HeldFolder& folder) {
  Step();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  folder = HeldFolder(fd);
  return true;
}

bool OpenInFolder(const HeldFolder& folder, const std::string& name, Access access, HeldFile& file) {
  Step();
  int fd = OpenRegularAt(Fd(folder), name, access == Access::Read ? O_RDONLY : O_RDWR);
  if (fd < 0) return false;
  file = HeldFile(fd);
  return true;
}

namespace {

// This process's umask, read without changing it (umask() would, for a moment,
// for every thread); the strictest one where the system does not tell.
mode_t CurrentUmask() {
  Stream status(std::fopen("/proc/self/status", "r"));
  char line[256];
  while (status && std::fgets(line, sizeof line, status.get())) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) return static_cast<mode_t>(value & 0777);
  }
  return 077;
}

// Removes a file CreateInFolder made but could not finish, when the name still
// leads to it; false, with the failure's errno kept.
bool DropCreated(const HeldFolder& folder, const std::string& name, HeldFile& file) {
  const int error = errno;
  FileIdentity made;
  if (IdentityOf(file, made) && NameLeadsTo(folder, name, made)) ::unlinkat(Fd(folder), name.c_str(), 0);
  file.Close();
  errno = error;
  return false;
}

}  // namespace

int64_t GroupOf(const HeldFile& file) {
  struct stat st;
  return ::fstat(Fd(file), &st) == 0 ? static_cast<int64_t>(st.st_gid) : kNoGroup;
}

bool CreateInFolder(const HeldFolder& folder, const std::string& name, uint32_t mode, HeldFile& file,
                    int64_t group) {
  Step();
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  // With a group to give, the file is its owner's alone until it has that group:
  // a member of the group a set-group-ID folder gives could otherwise open it in
  // between, and keep reading through that open.
  const bool regroup = group != kNoGroup && (bits & 077) != 0;
  int fd = ::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    regroup ? bits & 0700 : bits);
  if (fd < 0) return false;
  file = HeldFile(fd);
  TellCreation(folder.Get(), name, fd, false);
  if (!regroup) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return DropCreated(folder, name, file);
  mode_t others = bits & 077 & ~CurrentUmask();
  if (st.st_gid != static_cast<gid_t>(group) && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) {
    // The group left (the folder's) gets no more than anyone else may do with the
    // file: what its members could not do to the original, they cannot do here.
    others = (others & 07) | (others & 070 & ((others & 07) << 3));
  }
  return others == 0 || ::fchmod(fd, (st.st_mode & 0700) | others) == 0 || DropCreated(folder, name, file);
}

bool IdentityOf(const HeldHandle& handle, FileIdentity& identity) {
  struct stat st;
  if (::fstat(Fd(handle), &st) != 0) return false;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool NameIs(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder) {
  struct stat st;
  if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return (isFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == identity;
}

bool OpenToMakeWritable(const HeldFolder& folder, const std::string& name, HeldFile& file) {
  return OpenInFolder(folder, name, Access::Read, file);
}

bool MakeOwnerWritable(const HeldFile& file) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return false;
  // Only the owner may change the mode; anyone else is left to the open for
  // writing, which tells whether they may.
  if ((st.st_mode & S_IWUSR) != 0 || st.st_uid != ::geteuid()) return true;
  return ::fchmod(Fd(file), (st.st_mode & 07777) | S_IWUSR) == 0;
}

uint32_t PermissionBits(const HeldFile& file) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return 0600;
  return static_cast<uint32_t>(st.st_mode & 0777);
}

bool OwnedByUs(const HeldHandle& handle) {
  struct stat st;
  return ::fstat(Fd(handle), &st) == 0 && st.st_uid == ::geteuid();
}

int64_t SizeOf(const HeldFile& file) {
  struct stat st;
  return ::fstat(Fd(file), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool TryLock(const HeldFile& file) {
  Step();
  // An open-file-description lock belongs to this open of the file (not to the
  // process, as a classic record lock would: the engine's own later opens and
  // closes of the same file neither take it over nor release it), and a write lock
  // needs the file open for writing: flock would let anyone who may read the file
  // hold every run off.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(Fd(file), F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  // Who holds it: a run holds a write lock; a read lock is a reader's.
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  const bool reader = ::fcntl(Fd(file), F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK;
  errno = reader ? kReadersHoldLock : kLockedElsewhere;
  return false;
}

bool LockFree(const HeldFile& file) {
  Step();
  // Asking needs no write access: the kernel reports the first lock in the way of
  // a write lock, and its kind.
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  if (::fcntl(Fd(file), F_OFD_GETLK, &holder) != 0) return false;
  if (holder.l_type == F_UNLCK) return true;
  errno = holder.l_type == F_RDLCK ? kReadersHoldLock : kLockedElsewhere;
  return false;
}

bool BirthOf(const HeldHandle& handle, uint64_t& birth) {
  struct statx st {};
  if (::statx(Fd(handle), "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_BTIME) == 0) return false;
  birth = static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
  return birth != 0;
}

uint32_t LinkCount(const HeldFile& file) {
  struct stat st;
  return ::fstat(Fd(file), &st) == 0 ? static_cast<uint32_t>(st.st_nlink) : 0;
}

bool HoldDuplicate(HeldHandle::Native native, HeldHandle& handle) {
  const int fd = ::fcntl(static_cast<int>(native), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  handle = HeldHandle(fd);
  return true;
}

HeldHandle::Native NativeHandleOf(FILE* stream) { return stream ? ::fileno(stream) : HeldHandle::kNone; }

namespace {

// Makes the folder `path` (and what is missing above it) private to this user
// where it has to be created; existing folders above it are left as they are.
bool MakeFolders(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  return MakeFolders(path.substr(0, slash)) && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

}  // namespace

bool OpenStateFolder(HeldFolder& folder, std::string& path) {
  // Only an absolute XDG_STATE_HOME counts; a relative one is to be ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
    base = std::string(user->pw_dir) + "/.local/state";
  } else {
    path = "~/.local/state/varnel";
    errno = ENOENT;
    return false;
  }
  path = base + "/varnel";
  if (!MakeFolders(path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  HeldFolder held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return false;
  folder = std::move(held);
  return true;
}

bool RemoveIfStill(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  const int fd = ::openat(Fd(folder), name.c_str(),
                          (isFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  HeldHandle held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      !(FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == identity)) {
    return false;
  }
  if (!isFolder) return S_ISREG(st.st_mode) && NameLeadsTo(folder, name, identity) && RemoveInFolder(folder, name);
  // A work folder holds plain files only: those go, nothing below is entered.
  HeldFolder inside(::dup(fd));
  for (const std::string& entry : NamesInFolder(inside, "")) {
    if (entry != "." && entry != "..") ::unlinkat(fd, entry.c_str(), 0);
  }
  struct stat named;
  return ::fstatat(Fd(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino && ::unlinkat(Fd(folder), name.c_str(), AT_REMOVEDIR) == 0;
}

FILE* StreamOf(const HeldFile& file, const char* mode) {
  int fd = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, mode[0] == 'w' ? "r+b" : mode);
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  return stream;
}

bool SameContents(const HeldFile& a, const HeldFile& b) {
  if (SizeOf(a) != SizeOf(b)) return false;
  std::vector<char> one(kCopyBufferSize), two(kCopyBufferSize);
  for (off_t at = 0;;) {
    ssize_t got = ::pread(Fd(a), one.data(), one.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    ssize_t other = ::pread(Fd(b), two.data(), static_cast<size_t>(got), at);
    if (other != got || std::memcmp(one.data(), two.data(), static_cast<size_t>(got)) != 0) return false;
    at += got;
  }
}

bool ReadWhole(const HeldFile& file, std::string& text, size_t limit) {
  text.clear();
  std::vector<char> buffer(4096);
  for (off_t at = 0; text.size() < limit;) {
    ssize_t got = ::pread(Fd(file), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  if (text.size() > limit) text.resize(limit);
  return true;
}

bool WriteWhole(const HeldFile& file, const std::string& text, bool ownStep) {
  if (ownStep) {
    Step();
    Stream out(StreamOf(file, "wb"));
    if (!out || !WriteAt(out.get(), 0, text.data(), text.size())) return false;
    return ::ftruncate(Fd(file), static_cast<off_t>(text.size())) == 0 && Sync(file);
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::pwrite(Fd(file), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(Fd(file), static_cast<off_t>(text.size())) == 0 && ::fsync(Fd(file)) == 0;
}

bool Sync(const HeldHandle& handle) {
  Step();
  return ::fsync(Fd(handle)) == 0;
}

std::vector<std::string> NamesInFolder(const HeldFolder& folder, const std::string& prefix) {
  std::vector<std::string> names;
  int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

bool RemoveInFolder(const HeldFolder& folder, const std::string& name) {
  Step();
  return ::unlinkat(Fd(folder), name.c_str(), 0) == 0;
}

namespace {

void RemoveTreeAt(int parent, const std::string& name, int depth) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode) && depth < 16) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      HeldFolder inner(fd);
      for (const std::string& entry : NamesInFolder(inner, "")) {
        if (entry != "." && entry != "..") RemoveTreeAt(fd, entry, depth + 1);
      }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name.c_str(), 0);
  }
}

}  // namespace

void RemoveTreeInFolder(const HeldFolder& folder, const std::string& name) {
  Step();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  RemoveTreeAt(Fd(folder), name, 0);
}

bool RenameInFolder(const HeldFolder& folder, const std::string& from, const std::string& to) {
  Step();
  return ::renameat(Fd(folder), from.c_str(), Fd(folder), to.c_str()) == 0;
}

bool MayReplaceInFolder(const HeldFolder& folder, const std::string& name) {
  struct stat st;
  if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return true;
  int fd = OpenRegularAt(Fd(folder), name, O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool FollowFinalLinks(const std::string& path, std::string& followed, std::vector<uint32_t>& owners) {
  followed = path;
  owners.clear();
  if (::geteuid() != 0) return true;
  // As many links as the system itself follows in one path.
  for (int links = 0; links < 40; ++links) {
    // The link itself, opened without following it: its owner and its text are
    // read from the one link, which nobody can change, only replace.
    const int fd = ::open(followed.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;  // the open that follows tells why
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(fd);
      return true;
    }
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t got = ::readlinkat(fd, "", text.data(), text.size());
    const int error = errno;
    ::close(fd);
    if (got < 0 || static_cast<size_t>(got) >= text.size()) {
      errno = got < 0 ? error : ENAMETOOLONG;
      return false;
    }
    if (st.st_uid != 0) owners.push_back(static_cast<uint32_t>(st.st_uid));
    const std::string target(text.data(), static_cast<size_t>(got));
    const size_t slash = followed.find_last_of('/');
    followed = (!target.empty() && target.front() == '/') || slash == std::string::npos ? target : followed.substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return false;
}

bool LinksOwnedWith(const std::vector<uint32_t>& owners, const HeldFile& file) {
  if (owners.empty()) return true;
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return false;
  return std::all_of(owners.begin(), owners.end(), [&](uint32_t owner) { return owner == st.st_uid; });
}

}  // namespace files

namespace files {

const bool kRenamesOverOpenFiles = true;

namespace {

// True when the folder open as `fd` lies on a file system that keeps no Unix owner
// or permissions of its own (FAT, exFAT, NTFS, and FUSE, which serves exFAT, FAT
// and NTFS through ntfs-3g): every file there reads back with the owner and mode of
// the mount, whatever it was created with, and nothing can change them.
bool KeepsNoPermissions(int fd) {
  struct statfs st;
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x4d44:      // FAT (msdos, vfat)
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS (the old driver)
    case 0x7366746e:  // NTFS (ntfs3)
    case 0x65735546:  // FUSE
      return true;
    default:
      return false;
  }
}

// Empties the folder open as `fd`, descending into sub-folders without following
// links; a work folder is flat, so the depth is bounded tightly.
void RemoveContents(int fd, int depth) {
  HeldFolder listed(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listed.IsOpen()) return;
  for (const std::string& name : NamesInFolder(listed, "")) {
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0 || depth >= 4) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    RemoveContents(sub, depth + 1);
    ::close(sub);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

bool MakePrivateFolderIn(const HeldFolder& parent, const std::string& name) {
  Step();
  // mkdirat never follows a link at the name: a link there is a taken name.
  return ::mkdirat(Fd(parent), name.c_str(), 0700) == 0;
}

bool HoldFolderIn(const HeldFolder& parent, const std::string& name, HeldFolder& folder) {
  const int fd = ::openat(Fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  folder = HeldFolder(fd);
  return true;
}

bool IsFreshPrivateFolder(const HeldFolder& folder) {
  struct stat st;
  if (::fstat(Fd(folder), &st) != 0) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0700 &&
      (::fchmod(Fd(folder), 0700) != 0 || ::fstat(Fd(folder), &st) != 0)) {
    return false;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700) return true;
  // Privacy cannot be had there and is not asked for: the folder is then held by
  // its descriptor and its identity alone, and it must be as empty as the folder
  // just made.
  if (!KeepsNoPermissions(Fd(folder))) return false;
  for (const std::string& name : NamesInFolder(folder, "")) {
    if (name != "." && name != "..") return false;
  }
  return true;
}

bool MarkAlive(const HeldFolder& folder) { return ::flock(Fd(folder), LOCK_EX | LOCK_NB) == 0; }

void EmptyFolder(const HeldFolder& folder) { RemoveContents(Fd(folder), 0); }

bool RemoveEmptyFolder(const HeldFolder& parent, const std::string& name, const HeldFolder&) {
  return ::unlinkat(Fd(parent), name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameBetween(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                   const std::string& to) {
  Step();
  return ::renameat(Fd(fromFolder), from.c_str(), Fd(toFolder), to.c_str()) == 0;
}

uint64_t FreeSpace(const HeldFolder& folder) {
  struct statvfs st;
  if (::fstatvfs(Fd(folder), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool CopyOwnerAndMode(const HeldFile& model, FILE* stream) {
  const int fd = ::fileno(stream);
  struct stat wanted, st;
  if (::fstat(Fd(model), &wanted) != 0 || ::fstat(fd, &st) != 0) return false;
  if (st.st_uid != wanted.st_uid || st.st_gid != wanted.st_gid) {
    // Only root may give a file away; a failure shows in the answer.
    if (::fchown(fd, wanted.st_uid, wanted.st_gid) != 0) { /* checked below */ }
    if (::fstat(fd, &st) != 0) return false;
  }
  const bool owned = st.st_uid == wanted.st_uid && st.st_gid == wanted.st_gid;
  return ::fchmod(fd, wanted.st_mode & 0777) == 0 && owned;
}

bool SyncStream(FILE* stream) { return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0; }

}  // namespace files
