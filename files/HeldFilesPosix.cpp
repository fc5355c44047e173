// POSIX implementation of the held files: descriptors relative to held folders,
// O_NOFOLLOW and O_EXCL for everything created, flock for the liveness of a work
// folder.
#include "HeldFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "FileServices.h"

namespace files {

namespace {

constexpr const char kWorkPrefix[] = ".varnel-";

template <typename Handle>
void CloseKeepingErrno(Handle& fd) {
  if (fd < 0) return;
  const int saved = errno;
  ::close(static_cast<int>(fd));
  errno = saved;
  fd = -1;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` in the folder `folderFd` is the very file open as `fd`.
bool NameRefersTo(int folderFd, const std::string& name, int fd) {
  struct stat named, held;
  return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         SameFile(named, held);
}

// The names in the folder open as `fd`, but "." and "..".
std::vector<std::string> NamesIn(int fd) {
  std::vector<std::string> names;
  int listFd = ::dup(fd);
  if (listFd < 0) return names;
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    return names;
  }
  // The copy shares the folder's read position with `fd`: an earlier listing left
  // it at the end.
  ::rewinddir(list);
  while (dirent* entry = ::readdir(list)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  ::closedir(list);
  return names;
}

// Empties the folder open as `fd`, descending into sub-folders without following
// links; a work folder is flat, so the depth is bounded tightly.
void RemoveContents(int fd, int depth) {
  for (const std::string& name : NamesIn(fd)) {
    if (::unlinkat(fd, name.c_str(), 0) == 0 || depth >= 4) continue;
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    RemoveContents(sub, depth + 1);
    ::close(sub);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes the folder open as `fd`, named `name` in `parentFd`, when the name still
// refers to it; the folder of someone who swapped it in is not ours to remove.
void RemoveFolder(int parentFd, const std::string& name, int fd) {
  RemoveContents(fd, 0);
  if (NameRefersTo(parentFd, name, fd)) ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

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

// True when the fresh folder open as `fd` is ours alone: owned by this user with
// mode 0700 (set again where the creation mask took bits away). Where the file
// system keeps no permissions, privacy cannot be had and is not asked for: the
// folder is then held by its descriptor and its identity alone (every name-based
// step checks that the name still refers to it), and it must be as empty as the
// folder just made.
bool IsOurFreshFolder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) != 0) {
    return false;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700) return true;
  return KeepsNoPermissions(fd) && NamesIn(fd).empty();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

HeldArchive::~HeldArchive() { Close(); }

void HeldArchive::Close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  CloseKeepingErrno(handle_);
  CloseKeepingErrno(folder_handle_);
}

bool HeldArchive::Open(const std::string& path) {
  Close();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  folder_ = FolderPart(resolved.get());
  name_ = BaseName(resolved.get());
  folder_handle_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_handle_ < 0) return false;
  handle_ = ::openat(folder_handle_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (handle_ < 0 || ::fstat(handle_, &st) != 0) {
    Close();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Close();
    errno = EINVAL;
    return false;
  }
  const int flags = ::fcntl(handle_, F_GETFL);
  int streamFd = -1;
  if (flags < 0 || ::fcntl(handle_, F_SETFL, flags & ~O_NONBLOCK) != 0 || (streamFd = ::dup(handle_)) < 0 ||
      !(stream_ = ::fdopen(streamFd, "r+b"))) {
    CloseKeepingErrno(streamFd);
    Close();
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  owner_ = st.st_uid;
  group_ = st.st_gid;
  mode_ = st.st_mode;
  links_ = st.st_nlink;
  return true;
}

bool HeldArchive::Sync() const { return SyncStream(stream_); }

uint64_t HeldArchive::Size() const {
  struct stat st;
  return ::fstat(handle_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool HeldArchive::StillNamed() const { return handle_ >= 0 && NameRefersTo(folder_handle_, name_, handle_); }

bool WorkFolder::Create(const HeldArchive& beside) {
  Remove();
  parent_handle_ = ::dup(beside.FolderHandle());
  if (parent_handle_ < 0) return false;
  // A run that clears away dead folders may take this one in the moment between
  // its creation and its lock; then the name is gone and another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string templ = beside.Folder() + "/" + kWorkPrefix + "XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) break;
    path_ = buffer.data();
    name_ = BaseName(path_);
    handle_ = ::openat(parent_handle_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle_ < 0) {
      // Ours or not, an empty folder by that name is removed: nothing is left behind.
      const int saved = errno;
      ::unlinkat(parent_handle_, name_.c_str(), AT_REMOVEDIR);
      errno = saved;
      break;
    }
    // Someone who may write the parent can put a folder of theirs in the new one's
    // place before it is opened: it would not be ours, nor private. Removed only
    // when it is the folder just made (the name refers to it and it is empty).
    if (!IsOurFreshFolder(handle_)) {
      if (NamesIn(handle_).empty()) RemoveFolder(parent_handle_, name_, handle_);
      CloseKeepingErrno(handle_);
      errno = EPERM;
      break;
    }
    if (::flock(handle_, LOCK_EX | LOCK_NB) == 0 && NameRefersTo(parent_handle_, name_, handle_)) {
      TellCreation(parent_handle_, name_, handle_, true);
      return true;
    }
    CloseKeepingErrno(handle_);
  }
  CloseKeepingErrno(parent_handle_);
  path_.clear();
  name_.clear();
  if (errno == 0) errno = EEXIST;
  return false;
}

FILE* WorkFolder::CreateFile(const char* name) {
  int fd = ::openat(handle_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "r+b");
  if (!stream) CloseKeepingErrno(fd);
  return stream;
}

uint64_t WorkFolder::FreeSpace() const {
  struct statvfs st;
  if (::fstatvfs(handle_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool WorkFolder::MoveOver(const char* name, const HeldArchive& target) {
  if (!target.StillNamed()) {
    errno = kReplacedMeanwhile;
    return false;
  }
  return ::renameat(handle_, name, target.FolderHandle(), target.Name().c_str()) == 0;
}

void WorkFolder::Remove() {
  if (handle_ >= 0) {
    const int saved = errno;
    RemoveFolder(parent_handle_, name_, handle_);
    errno = saved;
  }
  CloseKeepingErrno(handle_);  // releases the lock last
  CloseKeepingErrno(parent_handle_);
  path_.clear();
  name_.clear();
}

bool SyncStream(FILE* stream) { return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0; }

FILE* DuplicateStream(FILE* stream, const char* mode) {
  int fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* copy = ::fdopen(fd, mode);
  if (!copy) CloseKeepingErrno(fd);
  return copy;
}

bool MayRenameOver(const HeldArchive& target) { return target.Links() == 1; }

bool CopyOwnerAndMode(const HeldArchive& model, FILE* file) {
  const int fd = ::fileno(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != model.Owner() || st.st_gid != model.Group()) {
    // Only root may give a file away; a failure shows in the answer.
    if (::fchown(fd, model.Owner(), model.Group()) != 0) { /* checked below */ }
    if (::fstat(fd, &st) != 0) return false;
  }
  const bool owned = st.st_uid == model.Owner() && st.st_gid == model.Group();
  return ::fchmod(fd, model.Mode() & 0777) == 0 && owned;
}

FILE* OpenRegularForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || flags < 0) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    CloseKeepingErrno(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  FILE* stream = ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!stream) CloseKeepingErrno(fd);
  return stream;
}

}  // namespace files
