// Windows only: the helpers under FileServicesWindows.cpp's primitives: UTF-8 and
// UTF-16, paths in their long form, the system's errors told through errno (as
// the POSIX build tells them), streams over handles, and names in held folders.
#pragma once

#include <cstdio>
#include <string>

#include <windows.h>

#include "FileServices.h"  // after <windows.h>: see there

namespace files::win {

// Files are opened sharing reading, writing and deletion, as POSIX files are.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// UTF-8 to UTF-16; empty for "" and for bytes that are not UTF-8, which then name
// no file.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& wide);

// The form in which a UTF-8 path reaches the system, whatever its length: made
// absolute (GetFullPathNameW, which also settles "/", "." and ".." as the plain
// path would be read), then given the long-path prefix, "\\?\C:\..." or
// "\\?\UNC\server\share\...", under which the system takes the path as it is and
// lets it run past MAX_PATH (260). A path already in that form, and a device
// ("\\.\..."), are kept. Empty, with errno set, when there is no such path.
std::wstring LongPath(const std::string& path);

// Sets errno to the POSIX number for the Win32 error `error` (GetLastError() by
// default), so that callers see the same causes on both systems. Returns it.
int SetErrno(DWORD error);
int SetErrno();

HANDLE HandleOf(FILE* stream);
HANDLE HandleOf(const HeldHandle& handle);

// A binary stream ("rb", "r+b", "wb") over a duplicate of `handle`; the handle
// stays open. Null with errno set.
FILE* StreamOverCopy(HANDLE handle, const char* mode);

// True when `name` is a plain name (not empty, "." or "..", no separator, no
// drive or stream colon); EINVAL otherwise.
bool IsPlainName(const std::string& name);
// Opens (or, by `disposition`, creates) the plain name `name` in the folder open
// as `folder`, relative to that handle (NtCreateFile with the folder as the root
// of the name): wherever the folder was moved meanwhile, the name is looked up in
// the folder held. A link at the name is opened itself, never followed.
// `access`, `share`, `attributes` and the creation's security descriptor as
// CreateFile takes them, `disposition` and `options` as NtCreateFile does
// (FILE_OPEN, FILE_CREATE; FILE_DIRECTORY_FILE...). INVALID_HANDLE_VALUE with
// errno set.
HANDLE OpenIn(HANDLE folder, const std::string& name, DWORD access, DWORD share, ULONG disposition, ULONG options,
              DWORD attributes = FILE_ATTRIBUTE_NORMAL, PSECURITY_DESCRIPTOR security = nullptr);
// OpenIn for what is at the name already, file, folder or link.
HANDLE OpenNoFollowIn(HANDLE folder, const std::string& name, DWORD access, DWORD share = kShareAll);
std::wstring FinalPath(HANDLE handle);

// Opens what `path` names itself, a link included (never followed), for
// `access`; folders as well. INVALID_HANDLE_VALUE with errno set.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD share = kShareAll);

// Clears the read-only attribute through the handle (opened with
// FILE_WRITE_ATTRIBUTES). True when the file is not read-only afterwards.
bool ClearReadOnlyOf(HANDLE handle);

}  // namespace files::win

namespace files {

// EmptyFolder with sub-folders entered down to `depth` levels (0: none entered,
// none removed).
void EmptyFolder(const HeldFolder& folder, int depth);

}  // namespace files
