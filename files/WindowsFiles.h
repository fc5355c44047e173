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

// The path of `name` in the held folder: the folder's current path (wherever it
// was moved meanwhile) and the name, which must be a plain name.
std::wstring PathIn(HANDLE folder, const std::string& name);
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
