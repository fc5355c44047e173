// Windows implementation of the held files: handles opened without following a
// link at the last step, a work folder held open without sharing its deletion
// (so that a later run can tell a living run's folder from a dead one's: only the
// dead one can be removed), and new archives always copied in through the held
// handle, since Windows renames over no file that is open.
#include "WindowsFiles.h"  // first: <windows.h> before the header that undoes its CreateFile
#include "HeldFiles.h"

#include <cerrno>
#include <cstring>

namespace files {

using namespace win;

namespace {

constexpr const char kWorkPrefix[] = ".varnel-";
// A living run's work folder is held with this sharing: no one may delete it.
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void CloseKeepingErrno(intptr_t& handle) {
  if (handle == -1) return;
  const int saved = errno;
  ::CloseHandle(Native(handle));
  errno = saved;
  handle = -1;
}

bool InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  if (::GetFileInformationByHandle(handle, &info)) return true;
  SetErrno();
  return false;
}

// A private name inside a folder: a plain name, never a path.
std::wstring Inside(const std::string& folder, const char* name) {
  if (!name || !*name || std::strpbrk(name, "/\\:")) return {};
  const std::wstring base = Wide(folder);
  return base.empty() ? base : base + L"\\" + Wide(name);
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
  const std::string resolved = ResolveLinks(path);
  folder_ = FolderOf(resolved);
  name_ = NameOf(resolved);
  HeldFolder folder;
  if (!OpenFolder(folder_, folder)) return false;
  const std::wstring where = PathIn(HandleOf(folder), name_);
  HANDLE handle = OpenNoFollow(where, GENERIC_READ | GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder may refuse write access outright.
    const DWORD attributes = where.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(where.c_str());
    if (errno == EACCES && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      errno = EISDIR;
    }
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  folder_handle_ = folder.Release();
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info)) {
    Close();
    return false;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    Close();
    // As POSIX's open for writing says of a folder.
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    errno = folder ? EISDIR : EINVAL;
    return false;
  }
  stream_ = StreamOverCopy(handle, "r+b");
  if (!stream_) {
    Close();
    return false;
  }
  device_ = info.dwVolumeSerialNumber;
  inode_ = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  mode_ = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  links_ = info.nNumberOfLinks;
  return true;
}

bool HeldArchive::Sync() const { return SyncStream(stream_); }

uint64_t HeldArchive::Size() const {
  LARGE_INTEGER size;
  return ::GetFileSizeEx(Native(handle_), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool HeldArchive::StillNamed() const {
  if (handle_ == -1) return false;
  BY_HANDLE_FILE_INFORMATION held, named;
  HANDLE handle = OpenNoFollow(PathIn(Native(folder_handle_), name_), FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool same = InfoOf(handle, named) && InfoOf(Native(handle_), held) &&
                    (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                    named.nFileIndexHigh == held.nFileIndexHigh && named.nFileIndexLow == held.nFileIndexLow;
  ::CloseHandle(handle);
  return same;
}

bool WorkFolder::Create(const HeldArchive& beside) {
  Remove();
  // A run that clears away dead folders may take this one in the moment between
  // its creation and its being held; then the name is gone and another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    path_ = MakePrivateFolder(beside.Folder(), kWorkPrefix);
    if (path_.empty()) break;
    name_ = NameOf(path_);
    HANDLE handle = OpenNoFollow(PathIn(Native(beside.FolderHandle()), name_),
                                 FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAllButDelete);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (InfoOf(handle, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      handle_ = reinterpret_cast<intptr_t>(handle);
      TellCreation(beside.FolderHandle(), name_, handle_, true);
      return true;
    }
    ::CloseHandle(handle);
    errno = EPERM;
    break;
  }
  path_.clear();
  name_.clear();
  if (errno == 0) errno = EEXIST;
  return false;
}

FILE* WorkFolder::CreateFile(const char* name) {
  const std::wstring path = Inside(path_, name);
  if (path.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrno();
    return nullptr;
  }
  FILE* stream = StreamOverCopy(handle, "r+b");
  const int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
  return stream;
}

uint64_t WorkFolder::FreeSpace() const {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(Wide(path_).c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

bool WorkFolder::MoveOver(const char* name, const HeldArchive& target) {
  if (!target.StillNamed()) {
    errno = kReplacedMeanwhile;
    return false;
  }
  const std::wstring from = Inside(path_, name);
  const std::wstring to = PathIn(Native(target.FolderHandle()), target.Name());
  if (from.empty() || to.empty()) {
    errno = EINVAL;
    return false;
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  SetErrno();
  return false;
}

void WorkFolder::Remove() {
  if (handle_ != -1) {
    const int saved = errno;
    // Our own hold forbids the deletion too: the contents go first, then the hold,
    // then the folder, when its name still leads to it.
    BY_HANDLE_FILE_INFORMATION held;
    const bool known = InfoOf(Native(handle_), held);
    CloseKeepingErrno(handle_);
    const std::wstring wide = Wide(path_);
    HANDLE again = OpenNoFollow(wide, FILE_READ_ATTRIBUTES);
    if (again != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION named;
      const bool same = known && InfoOf(again, named) && named.nFileIndexHigh == held.nFileIndexHigh &&
                        named.nFileIndexLow == held.nFileIndexLow &&
                        named.dwVolumeSerialNumber == held.dwVolumeSerialNumber;
      ::CloseHandle(again);
      if (same) RemoveTreeWide(wide);
    }
    errno = saved;
  }
  path_.clear();
  name_.clear();
}

bool SyncStream(FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  if (::FlushFileBuffers(HandleOf(stream))) return true;
  SetErrno();
  return false;
}

FILE* DuplicateStream(FILE* stream, const char* mode) { return StreamOverCopy(HandleOf(stream), mode); }

bool MayRenameOver(const HeldArchive& /*target*/) { return false; }

bool CopyOwnerAndMode(const HeldArchive& /*model*/, FILE* /*file*/) {
  // A new file's access rights come from its folder, as the model's did, and
  // MayRenameOver never lets it take the model's place.
  return true;
}

FILE* OpenRegularForReading(const std::string& path) {
  const std::wstring wide = Wide(path);
  HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                               : ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (wide.empty()) {
      errno = ENOENT;
    } else {
      SetErrno();
    }
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE* stream = nullptr;
  if (!InfoOf(handle, info)) {
    // errno set
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
  } else if (::GetFileType(handle) != FILE_TYPE_DISK) {
    errno = EINVAL;
  } else {
    stream = StreamOverCopy(handle, "rb");
  }
  const int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
  return stream;
}

}  // namespace files
