// File services the engine and the patch command need beyond standard C streams:
// existence test, checked copies, deletion, the read-only attribute, positioned
// writes, exclusive creation and private work folders. POSIX underneath; on this
// platform "read-only" means the owner lacks write permission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace files {

// Owns a stream and closes it when it goes; for streams only read, or whose close
// result does not matter.
struct StreamCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Size of the one buffer every copy moves data through.
constexpr size_t kCopyBufferSize = 32768;

// True only for an existing regular file (after links); false for "" and folders.
bool FileExists(const std::string& path);

// True for an existing folder (after links).
bool IsFolder(const std::string& path);

// True when the owner of the file lacks write permission.
bool IsReadOnly(const std::string& path);

// Gives the owner write permission, leaving the other bits as they are.
// True when the file is writable for its owner afterwards.
bool ClearReadOnly(const std::string& path);

// True when `path` names nothing yet, or a file this process may write to. The
// test is an actual open for writing, so it answers for root and users alike.
bool MayReplace(const std::string& path);

// Deletes a file whatever its permissions. False when it could not be removed.
bool DeleteFile(const std::string& path);

// Copies from the current position of `in` to its end into `out` through one buffer
// of kCopyBufferSize bytes. False on any read or write error; `out` is not flushed.
bool CopyStream(FILE* in, FILE* out);

// Progress of a long copy: bytes done so far out of `total`. May be empty.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

// Copies the whole content of the open file `in` (from its start) over the open
// file `out` (from its start), and cuts `out` to the length of `in`. Neither is
// synced. False on any read or write error; errno tells the cause.
bool CopyFileContents(FILE* in, FILE* out, const CopyProgress& progress = {});

// Copies the file `from` over the existing or missing file `to`, in place: the
// destination keeps its identity and permissions, is cut to the source's length and
// synced. False on any error (the destination may then be partly written).
bool CopyFileOver(const std::string& from, const std::string& to);

// The one owner of a file this process creates and writes: Close() reports the
// first failure of flush, sync and close, and a file that was never closed
// successfully is removed when the owner goes (or as soon as its close fails).
// Files are only ever created new, exclusively, so what it removes is always its
// own. The stream is unbuffered: every writer here writes whole 32 KiB blocks,
// which a stream buffer would only split in two.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path`, which must not exist yet, for writing, binary.
  bool Create(const std::string& path);
  // Creates the first free name of `base`, `base.1`, `base.2`, ... An existing
  // file (or link) is never opened. False when no name could be created.
  bool CreateUnique(const std::string& base);

  FILE* get() const { return stream_; }
  const std::string& Path() const { return path_; }

  // Flushes, syncs (unless `sync` is false) and closes. After a failure the file
  // is gone.
  bool Close(bool sync = true);
  // Closes as Close does, then renames the file over `destination`, replacing it
  // atomically. After a failure the file is gone and `destination` untouched.
  bool CloseOver(const std::string& destination, bool sync = true);

 private:
  void Discard();

  FILE* stream_ = nullptr;
  std::string path_;
  bool closed_ = false;
};

// Copies `from` into a new file made by OutputFile::CreateUnique, synced. On failure
// the partly written file is removed, `created` is emptied and false returned.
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

// Renames `from` over `to` (same file system), replacing it atomically.
bool ReplaceFile(const std::string& from, const std::string& to);

// Gives `path` the permission bits (and, where allowed, the owner) of `model`.
bool CopyPermissions(const std::string& model, const std::string& path);

// The path with every link resolved; the path itself when that cannot be done.
std::string ResolveLinks(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// Creates a fresh folder, private to this process, in `parent`. Empty on failure.
std::string MakePrivateFolder(const std::string& parent);

// Removes a folder and everything in it; silent when it is already gone.
void RemoveTree(const std::string& path);

}  // namespace files
