// Windows implementation of the file services, on the Win32 API with UTF-16
// paths: every UTF-8 path is converted here, so nothing depends on the code page.
// Failures are told through errno, with the numbers POSIX would give, so that the
// engine and the command word them alike on both systems. A name in a held folder
// is opened, created and renamed relative to the folder's handle (the kernel's
// NtCreateFile and rename request with the folder as the root of the name, as
// openat and renameat do on POSIX), never following a link at the name: wherever
// the folder was moved meanwhile, and whatever its old path leads to now, the
// name is looked up in the folder held.
#include "WindowsFiles.h"

#include "FilePrimitives.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <winternl.h>

namespace files {

namespace win {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                        size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

}  // namespace

std::wstring LongPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    errno = ENOENT;
    return {};
  }
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // The full path is not bound by MAX_PATH; the size asked first includes the
  // terminating null, the size written then does not.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size > 0) size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) {
    if (SetErrno() == 0) errno = ENOENT;
    return {};
  }
  full.resize(size);
  // "NUL" or "COM1" in any folder is the device.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  // Nothing else comes out of GetFullPathNameW; kept as it came if it did.
  return full;
}

int SetErrno(DWORD error) {
  int number = EIO;
  switch (error) {
    case ERROR_SUCCESS: number = 0; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: number = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD: number = EACCES; break;
    case ERROR_WRITE_PROTECT: number = EROFS; break;
    case ERROR_LOCK_VIOLATION: number = kLockedElsewhere; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: number = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: number = ENOSPC; break;
    case ERROR_FILE_TOO_LARGE: number = EFBIG; break;
    case ERROR_FILENAME_EXCED_RANGE: number = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: number = ENOTDIR; break;
    case ERROR_DIR_NOT_EMPTY: number = ENOTEMPTY; break;
    case ERROR_NOT_SAME_DEVICE: number = EXDEV; break;
    case ERROR_INVALID_HANDLE: number = EBADF; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: number = ENOMEM; break;
    case ERROR_CANT_RESOLVE_FILENAME: number = ELOOP; break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: number = EINVAL; break;
    default: break;
  }
  errno = number;
  return number;
}

int SetErrno() { return SetErrno(::GetLastError()); }

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

HANDLE HandleOf(const HeldHandle& handle) { return reinterpret_cast<HANDLE>(handle.Get()); }

FILE* StreamOverCopy(HANDLE handle, const char* mode) {
  HANDLE copy;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    SetErrno();
    return nullptr;
  }
  const bool readOnly = std::strcmp(mode, "rb") == 0;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), (readOnly ? _O_RDONLY : _O_RDWR) | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(copy);
    return nullptr;
  }
  FILE* stream = ::_fdopen(fd, readOnly ? "rb" : "r+b");
  if (!stream) ::_close(fd);
  return stream;
}

namespace {

// The handle's name as the system holds it, in the long form: "\??\C:\..."
// (what Wine tells) becomes "\\?\C:\..."; a device's own name
// ("\Device\HarddiskVolume2\...", what Windows tells) is reached through
// "\\?\GLOBALROOT". Empty when the system tells no name.
std::wstring ObjectName(HANDLE handle) {
  // A name holds at most 32,767 characters: its length in bytes is a 16-bit count.
  std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
  ULONG size = 0;
  if (::NtQueryObject(handle, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &size) < 0) {
    return {};
  }
  const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
  const std::wstring name(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
  if (StartsWith(name, L"\\??\\")) return L"\\\\?\\" + name.substr(4);
  if (StartsWith(name, L"\\")) return L"\\\\?\\GLOBALROOT" + name;
  return {};
}

}  // namespace

std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (size >= path.size()) {
    path.resize(size);
    size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (size > 0 && size < path.size()) {
    path.resize(size);
    return path;
  }
  const DWORD error = ::GetLastError();
  // Wine (8.0) reads the name into a buffer of its own of about MAX_PATH
  // characters and, for a longer one, fails with ERROR_MORE_DATA whatever the
  // size given: the object's name has no such bound.
  if (size == 0 && error == ERROR_MORE_DATA) {
    path = ObjectName(handle);
    if (!path.empty()) return path;
  }
  SetErrno(error);
  return {};
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

namespace {

// `name` as the kernel's calls take a name relative to a folder: a plain name
// (IsPlainName) in UTF-16, within the 32,767 units a counted string can hold.
// False with errno set.
bool PlainWideName(const std::string& name, std::wstring& wide) {
  if (!IsPlainName(name)) return false;
  wide = Wide(name);
  if (wide.empty()) {
    errno = ENOENT;  // bytes that are not UTF-8 name no file
    return false;
  }
  if (wide.size() > 0x7FFF) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

}  // namespace

HANDLE OpenIn(HANDLE folder, const std::string& name, DWORD access, DWORD share, ULONG disposition, ULONG options,
              DWORD attributes, PSECURITY_DESCRIPTOR security) {
  std::wstring wide;
  if (!PlainWideName(name, wide)) return INVALID_HANDLE_VALUE;
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  // What CreateFile adds to every open: the handle waits for its own reads and
  // writes (as the streams over it expect) and may always read the attributes.
  const NTSTATUS result =
      ::NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &status, nullptr, attributes, share,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) {
    SetErrno(::RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE OpenNoFollowIn(HANDLE folder, const std::string& name, DWORD access, DWORD share) {
  return OpenIn(folder, name, access, share, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT);
}

HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD share) {
  if (path.empty()) {
    if (errno == 0) errno = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) SetErrno();
  return handle;
}

bool ClearReadOnlyOf(HANDLE handle) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    SetErrno();
    return false;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // "No attributes" is spelled FILE_ATTRIBUTE_NORMAL; 0 would mean "unchanged".
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
    SetErrno();
    return false;
  }
  return true;
}

}  // namespace win

using namespace win;

namespace {

// Renames `from` in the folder open as `fromFolder` to `to` in `toFolder` (the
// same volume), replacing whatever `to` is: the entry is opened relative to its
// folder's handle, itself (a link is renamed, never followed), and given its new
// name relative to the other folder's handle (FileRenameInfo with that folder as
// RootDirectory). A link at `to` is replaced, never followed.
bool RenameIn(HANDLE fromFolder, const std::string& from, HANDLE toFolder, const std::string& to) {
  std::wstring wide;
  if (!PlainWideName(to, wide)) return false;
  HANDLE handle = OpenNoFollowIn(fromFolder, from, DELETE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldHandle held(reinterpret_cast<intptr_t>(handle));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = toFolder;
  rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, wide.data(), wide.size() * sizeof(wchar_t));
  if (::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return true;
  if (::GetLastError() != ERROR_INVALID_PARAMETER) {
    SetErrno();
    return false;
  }
  // Wine's SetFileInformationByHandle takes no RootDirectory (it refuses with
  // ERROR_INVALID_PARAMETER): the same request goes to the kernel's own call,
  // where Windows' SetFileInformationByHandle sends it. (Wine then renames only
  // while the folder is still at the path it was opened under, and refuses
  // otherwise: never into another folder.)
  IO_STATUS_BLOCK status = {};
  constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
  const NTSTATUS result =
      ::NtSetInformationFile(handle, &status, rename, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
  if (NT_SUCCESS(result)) return true;
  SetErrno(::RtlNtStatusToDosError(result));
  return false;
}

// A lock on one byte far past any data a file can hold: Windows locks are
// mandatory, so a lock on the data itself would stop the run's own reads and writes.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

bool InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  if (::GetFileInformationByHandle(handle, &info)) return true;
  SetErrno();
  return false;
}

bool IsRegular(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// A folder itself, not a link (junction, symbolic link) to one.
bool IsPlainFolder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Why what has `attributes` was not opened for `access`: a folder opened for
// writing gives EISDIR, as POSIX's open does; anything else is not a regular file.
int NotRegular(DWORD attributes, DWORD access) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return folder && (access & GENERIC_WRITE) ? EISDIR : kNotRegularFile;
}

// Opens the regular file `name` in the held folder (a link at the name is not
// followed) for `access`; anything else is refused with kNotRegularFile. Folders
// are reached with backup semantics so that they are told apart rather than just
// refused.
HANDLE OpenRegularIn(HANDLE folder, const std::string& name, DWORD access) {
  HANDLE handle = OpenNoFollowIn(folder, name, access);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder may refuse write access outright: still not a regular file.
    if (errno == EACCES) {
      const int refused = errno;
      HANDLE look = OpenNoFollowIn(folder, name, FILE_READ_ATTRIBUTES);
      BY_HANDLE_FILE_INFORMATION info;
      const bool odd = look != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(look, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
      if (look != INVALID_HANDLE_VALUE) ::CloseHandle(look);
      errno = odd ? NotRegular(info.dwFileAttributes, access) : refused;
    }
    return INVALID_HANDLE_VALUE;
  }
  // A device or a pipe first: the system tells no file information of those
  // ("Invalid argument"), and they are no regular file either.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = kNotRegularFile;
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = InfoOf(handle, info);
  if (!known || !IsRegular(info)) {
    const int error = known ? NotRegular(info.dwFileAttributes, access) : errno;
    ::CloseHandle(handle);
    errno = error;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

DWORD AccessFor(Access access) { return access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE; }

// Opens what `path` leads to (links followed), files and folders alike, for
// reading its attributes.
HANDLE OpenFollowing(const std::string& path, DWORD access = FILE_READ_ATTRIBUTES) {
  const std::wstring wide = LongPath(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  HANDLE handle =
      ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) SetErrno();
  return handle;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where the name part of a path starts: after its last separator, or after a
// drive ("C:game.zip").
size_t NameStart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// Reads up to `size` bytes at `offset` without moving anything but the handle's
// own position. The count read, or -1 with errno set.
int64_t ReadAt(HANDLE handle, uint64_t offset, void* data, size_t size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(handle, data, static_cast<DWORD>(size), &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    SetErrno();
    return -1;
  }
  return got;
}

bool WriteAtHandle(HANDLE handle, uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, p, chunk, &written, &at)) {
      SetErrno();
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    p += written;
    offset += written;
    size -= written;
  }
  return true;
}

bool CutAt(HANDLE handle, uint64_t length) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return true;
  SetErrno();
  return false;
}

int64_t SizeOfHandle(HANDLE handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) {
    SetErrno();
    return -1;
  }
  return size.QuadPart;
}

}  // namespace

int FileProblem(const std::string& path) {
  if (path.empty()) return ENOENT;
  HANDLE handle = OpenFollowing(path);
  if (handle == INVALID_HANDLE_VALUE) return errno;
  // A pipe or a device: Wine opens a FIFO as a pipe, of which it can tell no
  // more ("Invalid argument").
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return kNotRegularFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = InfoOf(handle, info);
  const int error = errno;
  ::CloseHandle(handle);
  if (!known) return error;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kNotRegularFile : 0;
}

bool CopyFileContents(FILE* in, FILE* out, const CopyProgress& progress) {
  const HANDLE from = HandleOf(in);
  const HANDLE to = HandleOf(out);
  const int64_t total = SizeOfHandle(from);
  if (total < 0) return false;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) return false;
  uint64_t done = 0;
  for (;;) {
    const int64_t got = ReadAt(from, done, buffer.get(), kCopyBufferSize);
    if (got < 0) return false;
    if (got == 0) break;
    if (!WriteAtHandle(to, done, buffer.get(), static_cast<size_t>(got))) return false;
    done += static_cast<uint64_t>(got);
    if (progress) progress(done, static_cast<uint64_t>(total));
  }
  return CutAt(to, done);
}

int64_t ReadAt(FILE* stream, int64_t offset, void* data, size_t size) {
  return ReadAt(HandleOf(stream), static_cast<uint64_t>(offset), data, size);
}

int64_t FileLength(FILE* stream) { return SizeOfHandle(HandleOf(stream)); }

bool SetFileLength(FILE* stream, int64_t length) { return CutAt(HandleOf(stream), static_cast<uint64_t>(length)); }

bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size) {
  Step();
  const HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return WriteAtHandle(handle, static_cast<uint64_t>(offset), data, size);
}

std::string ResolveLinks(const std::string& path) {
  HANDLE handle = OpenFollowing(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring resolved = FinalPath(handle);
  ::CloseHandle(handle);
  if (resolved.empty()) return path;
  // The answer comes in the long-path form; the plain one is what the user knows.
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.rfind(L"\\\\?\\", 0) == 0) {
    resolved = resolved.substr(4);
  }
  return Narrow(resolved);
}

std::string FolderOf(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  const size_t start = drive ? 2 : 0;
  size_t separator = std::string::npos;
  for (size_t i = path.size(); i-- > start;) {
    if (IsSeparator(path[i])) {
      separator = i;
      break;
    }
  }
  const std::string device = path.substr(0, start);
  // "C:x" is x in the current folder of drive C.
  if (separator == std::string::npos) return drive ? device + "." : ".";
  // The root keeps its separator: "C:\x" is in "C:\", "\x" in "\".
  if (separator == start) return path.substr(0, start + 1);
  return path.substr(0, separator);
}

std::string NameOf(const std::string& path) { return path.substr(NameStart(path)); }

namespace {

// The running user's SID as text ("S-1-5-21-..."); empty, with errno set, when
// the process token cannot tell it.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    SetErrno();
    return {};
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::wstring text;
  LPWSTR sid = nullptr;
  if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    ::LocalFree(sid);
  } else {
    SetErrno();
  }
  ::CloseHandle(token);
  return text;
}

// Sets errno for a name that could not be made in the held `folder` (created or
// renamed to): there the system's "not found", said of a name longer than the
// file system takes, means that it is too long. Windows measures a name in UTF-16
// units against the volume's bound; Wine keeps names in the Unix file system,
// whose bound of 255 is in bytes of UTF-8, and answers "not found" past it.
void NameNotMade(HANDLE folder, const std::string& name) {
  if (errno != ENOENT) return;
  DWORD longest = 0;
  if (!::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0)) longest = 255;
  if (Wide(name).size() > longest || name.size() > 255) errno = ENAMETOOLONG;
}

}  // namespace

bool MakePrivateFolderIn(const HeldFolder& parent, const std::string& name) {
  Step();
  if (!IsPlainName(name)) return false;
  // The user, named by their own SID, has full control, and nobody else any;
  // inherited rights are cut off. (The "owner rights" identity would give the
  // owner nothing: it only limits what owning the folder implies.)
  const std::wstring user = UserSid();
  if (user.empty()) return false;
  // Its owner is the user, named as such (see OwnedByUs).
  const std::wstring rule = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rule.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    SetErrno();
    return false;
  }
  // FILE_CREATE follows no link at the name: a link there is a taken name.
  HANDLE made = OpenIn(HandleOf(parent), name, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                       FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, FILE_ATTRIBUTE_NORMAL, descriptor);
  const int error = errno;
  ::LocalFree(descriptor);
  if (made == INVALID_HANDLE_VALUE) {
    errno = error;
    NameNotMade(HandleOf(parent), name);
    return false;
  }
  ::CloseHandle(made);
  return true;
}

// --- Files and folders held open -------------------------------------------------

const int kNotRegularFile = -1000;
const int kForeignLink = -1002;
const int kLockedElsewhere = EWOULDBLOCK;
// LockFileEx takes a handle open for reading as well, but a run's lock is on a
// range no reader locks: this is never given here.
const int kReadersHoldLock = -1001;
// Windows has no ESTALE; the number Linux gives it.
const int kReplacedMeanwhile = 116;

void HeldHandle::Close() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

int LastError() { return errno; }

std::string ErrorText(int error) {
  if (error == kNotRegularFile) return "Not a regular file";
  // The C library here has no words for the numbers POSIX added later; these are
  // the ones the services give, worded as glibc words them.
  if (error == ELOOP) return "Too many levels of symbolic links";
  if (error == ENAMETOOLONG) return "File name too long";
  if (error == EWOULDBLOCK) return "Resource temporarily unavailable";
  if (error == kReplacedMeanwhile) return "Stale file handle";
  return std::strerror(error);
}

bool OpenFolder(const std::string& path, HeldFolder& folder) {
  Step();
  HANDLE handle = OpenFollowing(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    errno = ENOTDIR;
    return false;
  }
  folder = HeldFolder(reinterpret_cast<intptr_t>(handle));
  return true;
}

bool OpenInFolder(const HeldFolder& folder, const std::string& name, Access access, HeldFile& file) {
  Step();
  HANDLE handle = OpenRegularIn(HandleOf(folder), name, AccessFor(access));
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = HeldFile(reinterpret_cast<intptr_t>(handle));
  return true;
}

// Files here have no group; a new file takes its folder's inherited rights.
int64_t GroupOf(const HeldFile&) { return kNoGroup; }

// Root's protection against users' links is a POSIX matter: the links are
// followed by OpenFile's ResolveLinks alone.
bool FollowFinalLinks(const std::string& path, std::string& followed, std::vector<uint32_t>& owners) {
  followed = path;
  owners.clear();
  return true;
}

bool LinksOwnedWith(const std::vector<uint32_t>&, const HeldFile&) { return true; }

bool CreateInFolder(const HeldFolder& folder, const std::string& name, uint32_t mode, HeldFile& file, int64_t) {
  Step();
  if (!IsPlainName(name)) return false;
  // FILE_CREATE never opens or follows what is at the name. A file without its
  // owner's write permission is read-only from the start; this handle may still
  // write it.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // The user is named its owner (see OwnedByUs): an elevated administrator's new
  // files would otherwise belong to the Administrators group. No access rule is
  // given: the file takes its folder's, as any other new file there.
  const std::wstring user = UserSid();
  if (user.empty()) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + user).c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    SetErrno();
    return false;
  }
  HANDLE handle = OpenIn(HandleOf(folder), name, GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE, attributes, descriptor);
  int error = errno;
  ::LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    // Refused, but something is there (a file on its way out, say): the name is taken.
    if (error == EACCES) {
      HANDLE there = OpenNoFollowIn(HandleOf(folder), name, FILE_READ_ATTRIBUTES);
      if (there != INVALID_HANDLE_VALUE) {
        ::CloseHandle(there);
        error = EEXIST;
      }
    }
    errno = error;
    NameNotMade(HandleOf(folder), name);
    return false;
  }
  file = HeldFile(reinterpret_cast<intptr_t>(handle));
  TellCreation(folder.Get(), name, file.Get(), false);
  return true;
}

bool IdentityOf(const HeldHandle& handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(HandleOf(handle), info)) return false;
  identity = IdentityFrom(info);
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
  HANDLE handle = OpenFollowing(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = InfoOf(handle, info);
  ::CloseHandle(handle);
  if (known) identity = IdentityFrom(info);
  return known;
}

bool NameIs(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder) {
  HANDLE handle = OpenNoFollowIn(HandleOf(folder), name, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool kind = InfoOf(handle, info) && (isFolder ? IsPlainFolder(info) : IsRegular(info));
  const bool same = kind && IdentityFrom(info) == identity;
  ::CloseHandle(handle);
  return same;
}

bool OpenToMakeWritable(const HeldFolder& folder, const std::string& name, HeldFile& file) {
  Step();
  HANDLE handle = OpenRegularIn(HandleOf(folder), name, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = HeldFile(reinterpret_cast<intptr_t>(handle));
  return true;
}

bool MakeOwnerWritable(const HeldFile& file) { return ClearReadOnlyOf(HandleOf(file)); }

uint32_t PermissionBits(const HeldFile& file) {
  // What POSIX would show: everyone reads, the owner writes unless the file is
  // read-only. The access rights themselves come from the folder.
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(HandleOf(file), info)) return 0600;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

bool OwnedByUs(const HeldHandle& handle) {
  // Asked of the file's security descriptor: its owner is the user of this
  // process's token, by the user's own SID. A group of the token does not count:
  // the Administrators group, say, owns what every other administrator (and the
  // system's installers) made, which is not ours to remove or trust. The files and
  // folders made here name the user as their owner.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(HandleOf(handle), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  HANDLE token;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      ours = ::EqualSid(user->User.Sid, owner) != 0;
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return ours;
}

int64_t SizeOf(const HeldFile& file) { return SizeOfHandle(HandleOf(file)); }

namespace {

// The run's lock: one byte far past any data, so that it never stands in the way
// of reads and writes through other handles. Taken through a handle open for
// reading too. False with errno kLockedElsewhere when another open holds it.
bool LockFarByte(HANDLE handle, OVERLAPPED& at) {
  at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    errno = kLockedElsewhere;
  } else {
    SetErrno(error);
  }
  return false;
}

}  // namespace

bool TryLock(const HeldFile& file) {
  Step();
  // The lock belongs to this handle: another open of the same file, in this
  // process or another, meets it, whatever name or link it came through.
  OVERLAPPED at;
  return LockFarByte(HandleOf(file), at);
}

bool LockFree(const HeldFile& file) {
  // Taken and given back at once: it tells whether another open holds it.
  OVERLAPPED at;
  if (!LockFarByte(HandleOf(file), at)) return false;
  ::UnlockFileEx(HandleOf(file), 0, 1, 0, &at);
  return true;
}

FILE* StreamOf(const HeldFile& file, const char* mode) { return StreamOverCopy(HandleOf(file), mode); }

bool SameContents(const HeldFile& a, const HeldFile& b) {
  if (SizeOf(a) != SizeOf(b)) return false;
  std::vector<char> one(kCopyBufferSize), two(kCopyBufferSize);
  for (uint64_t at = 0;;) {
    const int64_t got = ReadAt(HandleOf(a), at, one.data(), one.size());
    if (got < 0) return false;
    if (got == 0) return true;
    const int64_t other = ReadAt(HandleOf(b), at, two.data(), static_cast<size_t>(got));
    if (other != got || std::memcmp(one.data(), two.data(), static_cast<size_t>(got)) != 0) return false;
    at += static_cast<uint64_t>(got);
  }
}

bool ReadWhole(const HeldFile& file, std::string& text, size_t limit) {
  text.clear();
  std::vector<char> buffer(4096);
  for (uint64_t at = 0; text.size() < limit;) {
    const int64_t got = ReadAt(HandleOf(file), at, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  if (text.size() > limit) text.resize(limit);
  return true;
}

bool WriteWhole(const HeldFile& file, const std::string& text, bool ownStep) {
  if (ownStep) Step();
  if (!WriteAtHandle(HandleOf(file), 0, text.data(), text.size()) || !CutAt(HandleOf(file), text.size())) {
    return false;
  }
  if (ownStep) return Sync(file);
  if (::FlushFileBuffers(HandleOf(file))) return true;
  SetErrno();
  return false;
}

bool BirthOf(const HeldHandle& handle, uint64_t& birth) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(HandleOf(handle), info)) return false;
  birth = ((static_cast<uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime) * 100;
  return birth != 0;
}

uint32_t LinkCount(const HeldFile& file) {
  BY_HANDLE_FILE_INFORMATION info;
  return InfoOf(HandleOf(file), info) ? info.nNumberOfLinks : 0;
}

bool HoldDuplicate(HeldHandle::Native native, HeldHandle& handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(native), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    SetErrno();
    return false;
  }
  handle = HeldHandle(reinterpret_cast<intptr_t>(copy));
  return true;
}

HeldHandle::Native NativeHandleOf(FILE* stream) {
  return stream ? static_cast<HeldHandle::Native>(::_get_osfhandle(::_fileno(stream))) : HeldHandle::kNone;
}

bool OpenStateFolder(HeldFolder& folder, std::string& path) {
  const wchar_t* base = ::_wgetenv(L"LOCALAPPDATA");
  if (!base || !*base) {
    path = "%LOCALAPPDATA%\\Varnel";
    errno = ENOENT;
    return false;
  }
  path = Narrow(std::wstring(base) + L"\\Varnel");
  const std::wstring wide = LongPath(path);
  if (wide.empty()) return false;
  // The user's local application data is theirs alone; the folder inherits that.
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && SetErrno() != EEXIST) return false;
  HANDLE handle = OpenNoFollow(wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldFolder held(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ENOTDIR;
    return false;
  }
  // Its owner is not asked: the profile's rights keep others out of it, and Wine
  // gives its folders no owner that matches the user's.
  folder = std::move(held);
  return true;
}

namespace {

// Deletes the file, link or empty folder open as `handle` (with DELETE access)
// through the handle itself: whatever the name leads to meanwhile is not touched.
// The entry goes when the last handle on it is closed.
bool DeleteHeld(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  SetErrno();
  return false;
}

// What a removal opens an entry with: the right to delete it, to clear its
// read-only attribute (Windows deletes no read-only file) and to list it.
constexpr DWORD kRemoveAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Removes `name` in the folder open as `folder` through a handle on the entry
// itself, opened without following a link: a file or a link goes as itself, a
// folder (down to `depth` levels, `depth` 0: none) with what it holds.
bool RemoveEntry(HANDLE folder, const std::string& name, int depth) {
  HANDLE handle = OpenNoFollowIn(folder, name, kRemoveAccess);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldHandle held(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info)) return false;
  if (IsPlainFolder(info)) {
    if (depth <= 0) {
      errno = EISDIR;
      return false;
    }
    HeldFolder inside(held.Release());
    EmptyFolder(inside, depth - 1);
    return DeleteHeld(HandleOf(inside));
  }
  ClearReadOnlyOf(handle);
  return DeleteHeld(handle);
}

}  // namespace

bool RemoveIfStill(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder) {
  // READ_CONTROL: OwnedByUs reads the owner from this handle. (A name that is not
  // a plain one is refused by the open.)
  HANDLE handle = OpenNoFollowIn(HandleOf(folder), name, kRemoveAccess | READ_CONTROL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldHandle held(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info) || !(IdentityFrom(info) == identity) || !OwnedByUs(held) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != isFolder) {
    return false;
  }
  if (isFolder) {
    // A work folder holds plain files only: those go, each through its own
    // handle, and nothing below is entered.
    HeldFolder borrowed(held.Get());
    const std::vector<std::string> entries = NamesInFolder(borrowed, "");
    borrowed.Release();
    for (const std::string& entry : entries) {
      if (entry != "." && entry != "..") RemoveEntry(handle, entry, 0);
    }
  } else {
    ClearReadOnlyOf(handle);
  }
  return DeleteHeld(handle);
}

bool Sync(const HeldHandle& handle) {
  Step();
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(HandleOf(handle), info)) return false;
  // Windows has no flush for a folder: the file system journals the renames
  // that change its entries.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  if (::FlushFileBuffers(HandleOf(handle))) return true;
  SetErrno();
  return false;
}

std::vector<std::string> NamesInFolder(const HeldFolder& folder, const std::string& prefix) {
  // Read from the held handle itself: nothing opens the folder's path again (a
  // work folder held without sharing its deletion could not be opened anyway).
  std::vector<std::string> names;
  alignas(8) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(HandleOf(folder), kind, buffer, sizeof buffer)) {
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::string name = Narrow(std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

bool RemoveInFolder(const HeldFolder& folder, const std::string& name) {
  Step();
  return RemoveEntry(HandleOf(folder), name, 0);
}

void RemoveTreeInFolder(const HeldFolder& folder, const std::string& name) {
  Step();
  RemoveEntry(HandleOf(folder), name, 16);
}

bool RenameInFolder(const HeldFolder& folder, const std::string& from, const std::string& to) {
  Step();
  if (RenameIn(HandleOf(folder), from, HandleOf(folder), to)) return true;
  NameNotMade(HandleOf(folder), to);
  return false;
}

bool MayReplaceInFolder(const HeldFolder& folder, const std::string& name) {
  HANDLE look = OpenNoFollowIn(HandleOf(folder), name, FILE_READ_ATTRIBUTES);
  if (look == INVALID_HANDLE_VALUE) return errno == ENOENT;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = InfoOf(look, info);
  ::CloseHandle(look);
  if (!known) return false;
  const DWORD attributes = info.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  // The attribute is asked directly: Wine running as root would open such a file.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return false;
  }
  HANDLE handle = OpenRegularIn(HandleOf(folder), name, GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

}  // namespace files

namespace files {

const bool kRenamesOverOpenFiles = false;

void EmptyFolder(const HeldFolder& folder) { EmptyFolder(folder, 4); }

void EmptyFolder(const HeldFolder& folder, int depth) {
  for (const std::string& name : NamesInFolder(folder, "")) {
    if (name != "." && name != "..") RemoveEntry(HandleOf(folder), name, depth);
  }
}

bool HoldFolderIn(const HeldFolder& parent, const std::string& name, HeldFolder& folder) {
  // Held without sharing its deletion: a later run tells a living run's folder
  // from a dead one's, as only the dead one's can be removed. The hold itself may
  // delete it.
  constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle = OpenNoFollowIn(HandleOf(parent), name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 kShareAllButDelete);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldFolder held(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!InfoOf(handle, info)) return false;
  if (!IsPlainFolder(info)) {
    errno = ENOTDIR;
    return false;
  }
  folder = std::move(held);
  return true;
}

// Made with an access rule for this user alone, which Wine, reading back the
// Unix mode, does not show as it was given: the rule is trusted, not asked.
bool IsFreshPrivateFolder(const HeldFolder&) { return true; }

// The hold shares no deletion (HoldFolderIn): that is the mark.
bool MarkAlive(const HeldFolder&) { return true; }

bool RemoveEmptyFolder(const HeldFolder&, const std::string&, const HeldFolder& folder) {
  return DeleteHeld(HandleOf(folder));
}

bool RenameBetween(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                   const std::string& to) {
  Step();
  if (RenameIn(HandleOf(fromFolder), from, HandleOf(toFolder), to)) return true;
  NameNotMade(HandleOf(toFolder), to);
  return false;
}

uint64_t FreeSpace(const HeldFolder& folder) {
  const std::wstring path = FinalPath(HandleOf(folder));
  ULARGE_INTEGER available;
  if (path.empty() || !::GetDiskFreeSpaceExW((path + L"\\").c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

bool CopyOwnerAndMode(const HeldFile&, FILE*) {
  // A new file's access rights come from its folder, as the model's did, and
  // MayRenameOver never lets it take the model's place.
  return true;
}

bool SyncStream(FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  if (::FlushFileBuffers(HandleOf(stream))) return true;
  SetErrno();
  return false;
}

}  // namespace files
