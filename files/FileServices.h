// File services the engine and the patch command need beyond standard C streams:
// existence test, checked copies, deletion, the read-only attribute, positioned
// writes, exclusive creation, private work folders and run locks. Paths are UTF-8
// on every platform. One implementation per platform: FileServicesPosix.cpp, where
// "read-only" means the owner lacks write permission, and FileServicesWindows.cpp,
// where it is the file's read-only attribute; FileServices.cpp holds what both share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// <windows.h> makes DeleteFile and ReplaceFile macros for its own functions; where
// it was included before this header, the services' names win. (Include this
// header after <windows.h>.)
#undef DeleteFile
#undef ReplaceFile

namespace files {

// Owns a stream and closes it when it goes; for streams only read, or whose close
// result does not matter.
struct StreamCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Opens a file as std::fopen does (always give a binary mode: "rb", "rb+", "wb"),
// with the path taken as UTF-8 whatever the system's code page.
FILE* OpenFile(const std::string& path, const char* mode);

// Size of the one buffer every copy moves data through.
constexpr size_t kCopyBufferSize = 32768;

// True only for an existing regular file (after links); false for "" and folders.
bool FileExists(const std::string& path);

// True for an existing folder (after links).
bool IsFolder(const std::string& path);

// True when the file is read-only: the owner lacks write permission (POSIX), or
// the read-only attribute is set (Windows).
bool IsReadOnly(const std::string& path);

// Gives the owner write permission (POSIX) or clears the read-only attribute
// (Windows), leaving the other bits as they are. True when the file is no longer
// read-only afterwards.
bool ClearReadOnly(const std::string& path);

// True when `path` names nothing yet, or a file this process may write to. The
// test is an actual open for writing, so it answers for root and users alike.
bool MayReplace(const std::string& path);

// Deletes a file whatever its permissions. False when it could not be removed.
bool DeleteFile(const std::string& path);

// Copies from the current position of `in` to its end into `out` through one buffer
// of kCopyBufferSize bytes. False on any read or write error; `out` is not flushed.
bool CopyStream(FILE* in, FILE* out);

// Copies the file `from` over the existing or missing file `to`, in place: the
// destination keeps its identity and permissions, is cut to the source's length and
// synced. False on any error (the destination may then be partly written).
bool CopyFileOver(const std::string& from, const std::string& to);

// Creates the file `name`, exclusively, and opens it for writing, binary and
// unbuffered. Null when it cannot; `taken` then says whether something (a file,
// a folder, a link) already holds the name, which is never opened or followed.
FILE* CreateNewFile(const std::string& name, bool& taken);

// Creates a new file, exclusively, under the first free name of `base`, `base.1`,
// `base.2`, ... and opens it for writing, binary; `created` receives the name.
// An existing file is never opened. Null when no name could be created. The
// stream is unbuffered: every copy here writes whole 32 KiB blocks, which a stream
// buffer would only split in two.
FILE* CreateUniqueFile(const std::string& base, std::string& created);

// Copies `from` into a new file made by CreateUniqueFile, synced. On failure the
// partly written file is removed, `created` is emptied and false returned.
bool CopyToUniqueFile(const std::string& from, const std::string& base, std::string& created);

// True when both files can be read and hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);

// Flushes the file's data to the disk. False when that failed.
bool SyncFile(const std::string& path);

// Flushes, syncs (unless `sync` is false) and closes a stream that was written;
// the stream is closed in every case. False when any of it failed.
bool CloseWritten(FILE* stream, bool sync = true);

// Writes `size` bytes at `offset` of the stream's file, bypassing the stream's
// buffer (which must hold no pending writes). Retries short writes.
bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size);

// Renames `from` over `to` (same file system), replacing it atomically; on
// Windows written through before the call returns.
bool ReplaceFile(const std::string& from, const std::string& to);

// Gives `path` the permission bits (and, where allowed, the owner) of `model`.
bool CopyPermissions(const std::string& model, const std::string& path);

// The path with every link resolved; the path itself when that cannot be done.
std::string ResolveLinks(const std::string& path);

// The folder part of a path ("." for a bare name). On Windows both '/' and
// '\' separate, and a drive stays a drive: "C:\x" gives "C:\", "C:x" gives "C:.".
std::string FolderOf(const std::string& path);

// Creates a fresh folder, private to this process, in `parent`. Empty on failure.
std::string MakePrivateFolder(const std::string& parent);

// Removes a folder and everything in it, never following a link out of it;
// silent when it is already gone.
void RemoveTree(const std::string& path);

// An exclusive lock on a file, held while the object lives, by the file's
// identity (whatever path or link names it): the operating system's own lock, so
// a crash cannot leave it standing. It neither blocks reading or writing the
// file's bytes nor its replacement by rename.
class RunLock {
 public:
  virtual ~RunLock() = default;
};

// Takes the lock on the existing file `path`; null, at once, when another lock
// holds it or the file cannot be opened.
std::unique_ptr<RunLock> LockForRun(const std::string& path);

}  // namespace files
