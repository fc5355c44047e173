// Windows implementation of the file services, on the Win32 API with UTF-16
// paths: every UTF-8 path is converted here, so nothing depends on the code page.
// Files are opened sharing reading, writing and deletion, as POSIX files are, so
// that a rename over a file someone else has open works where Windows allows it.
#include <cwchar>
#include <random>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <sddl.h>

#include "FileServices.h"  // after <windows.h>: see there

namespace files {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// UTF-8 to UTF-16; empty for "" and for bytes that are not UTF-8, which then name
// no file.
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

DWORD Attributes(const std::string& path) {
  const std::wstring wide = Wide(path);
  return wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
}

bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A binary write stream over a handle, unbuffered: every copy here writes whole
// 32 KiB blocks, which a stream buffer would only split in two. The handle is
// closed when no stream can be made.
FILE* WriteStream(HANDLE handle) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  FILE* out = ::_fdopen(fd, "wb");
  if (!out) {
    ::_close(fd);
    return nullptr;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

}  // namespace

FILE* OpenFile(const std::string& path, const char* mode) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return nullptr;
  return ::_wfopen(wide.c_str(), Wide(mode).c_str());
}

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool ClearReadOnly(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // SetFileAttributes takes "no attributes" only in this spelling.
  if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(Wide(path).c_str(), cleared) != 0;
}

bool MayReplace(const std::string& path) {
  if (!Exists(path)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // The attribute is asked directly: Wine running as root would open such a file.
  if (IsReadOnly(path)) return false;
  // A folder or a file held without sharing fails to open here.
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

bool DeleteFile(const std::string& path) {
  // POSIX deletes a file whatever its permissions; Windows refuses a read-only one.
  ClearReadOnly(path);
  const std::wstring wide = Wide(path);
  return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

bool CloseWritten(FILE* stream, bool sync) {
  bool ok = std::fflush(stream) == 0;
  if (sync) ok = ::FlushFileBuffers(HandleOf(stream)) != 0 && ok;
  // The close counts even when something failed before: it must still happen.
  ok = std::fclose(stream) == 0 && ok;
  return ok;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  Stream in(OpenFile(from, "rb"));
  if (!in) return false;
  const std::wstring wide = Wide(to);
  if (wide.empty()) return false;
  // Opened in place, not recreated: the destination keeps its identity.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE* out = WriteStream(handle);
  if (!out) return false;
  bool ok = CopyStream(in.get(), out) && std::fflush(out) == 0;
  // The copy wrote straight through to the handle, so its position is the length.
  ok = ok && ::SetEndOfFile(HandleOf(out)) != 0;
  ok = CloseWritten(out) && ok;
  return ok;
}

FILE* CreateNewFile(const std::string& name, bool& taken) {
  taken = false;
  const std::wstring wide = Wide(name);
  if (wide.empty()) return nullptr;
  // CREATE_NEW never opens what is there, a link included.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder of that name gives "access denied" rather than "exists".
    taken = ::GetLastError() == ERROR_FILE_EXISTS || Exists(name);
    return nullptr;
  }
  FILE* out = WriteStream(handle);
  if (!out) ::DeleteFileW(wide.c_str());
  return out;
}

bool SyncFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  // FlushFileBuffers needs a handle that may write.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = ::FlushFileBuffers(handle) != 0;
  return ::CloseHandle(handle) != 0 && ok;
}

bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size) {
  HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, p, chunk, &written, &at) || written == 0) return false;
    p += written;
    offset += written;
    size -= written;
  }
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  const std::wstring source = Wide(from), destination = Wide(to);
  if (source.empty() || destination.empty()) return false;
  return ::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool CopyPermissions(const std::string& model, const std::string& path) {
  // What a file's attributes say beyond its content. Its access rights come from
  // the folder, as the model's did; the read-only attribute is the caller's to give.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = Attributes(model);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD kept = attributes & kKept;
  return ::SetFileAttributesW(Wide(path).c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL) != 0;
}

std::string ResolveLinks(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return path;
  HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (size >= resolved.size()) {
    resolved.resize(size);
    size = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  ::CloseHandle(handle);
  if (size == 0 || size >= resolved.size()) return path;
  resolved.resize(size);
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

std::string MakePrivateFolder(const std::string& parent) {
  // Only the owner (and the system) may enter; inherited rights are cut off.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
    return {};
  }
  SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::string name = parent + "/.varnel-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const std::wstring wide = Wide(name);
    if (wide.empty()) break;
    if (::CreateDirectoryW(wide.c_str(), &security)) {
      made = name;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  ::LocalFree(descriptor);
  return made;
}

namespace {

// Links (reparse points) are removed as themselves, never entered.
void RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
          RemoveTreeWide(path + L"\\" + entry.cFileName);
        }
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

// A lock on one byte far past any data the file can hold: Windows locks are
// mandatory, so a lock on the data itself would stop the run's own reads and writes.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

class WindowsRunLock : public RunLock {
 public:
  explicit WindowsRunLock(HANDLE handle) : handle_(handle) {}
  ~WindowsRunLock() override {
    OVERLAPPED at = {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(handle_, 0, 1, 0, &at);
    ::CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};

}  // namespace

void RemoveTree(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (!wide.empty()) RemoveTreeWide(wide);
}

std::unique_ptr<RunLock> LockForRun(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return nullptr;
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsRunLock>(handle);
}

}  // namespace files
