// File services the engine and the patch command need beyond standard C streams:
// files and folders held open and reached only through their handles, checked
// copies, the read-only attribute, positioned writes, exclusive creation and
// private work folders. Paths are UTF-8 on every platform. The policy (which
// handle is opened when, which identity is checked before what) is written once,
// in FileServices.cpp, over a small layer of platform primitives (FilePrimitives.h)
// with one implementation per platform, chosen by the build: FileServicesPosix.cpp,
// where "read-only" means the owner lacks write permission, and
// FileServicesWindows.cpp, where it is the file's read-only attribute and failures
// are told through errno as well, with the numbers POSIX gives for the same fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace files {

// Owns a stream and closes it when it goes; for streams only read, or whose close
// result does not matter.
struct StreamCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Size of the one buffer every copy moves data through.
constexpr size_t kCopyBufferSize = 32768;

// Why `path` (links followed) is not an existing regular file: ENOENT,
// kNotRegularFile, or what the system said; 0 when it is one.
int FileProblem(const std::string& path);

// Progress of a long copy: bytes done so far out of `total`. May be empty.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

// Copies the whole content of the open file `in` (from its start) over the open
// file `out`, which ends up exactly as long as `in`. The kernel copies where it can
// (sharing blocks where the file system does), a buffer where it cannot; only
// the data regions of `in` are copied, so holes stay holes. Nothing is synced and
// the position of `in` is kept. False on any read or write error; errno tells the
// cause.
bool CopyFileContents(FILE* in, FILE* out, const CopyProgress& progress = {});

// Writes `size` bytes at `offset` of the stream's file, bypassing the stream's
// buffer (which must hold no pending writes). Retries short writes.
bool WriteAt(FILE* stream, int64_t offset, const void* data, size_t size);

// Reads up to `size` bytes at `offset` of the stream's file, bypassing the stream's
// buffer. Returns the number of bytes read (fewer only at the end of the file), or
// -1 on a read error.
int64_t ReadAt(FILE* stream, int64_t offset, void* data, size_t size);

// The length of the stream's file, or -1 when it cannot be told.
int64_t FileLength(FILE* stream);

// Cuts (or extends with zeros) the stream's file to `length` bytes.
bool SetFileLength(FILE* stream, int64_t length);

// The path with every link resolved; the path itself when that cannot be done.
std::string ResolveLinks(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// The name part of a path: what follows its last '/'.
std::string NameOf(const std::string& path);

// --- Files and folders held open -------------------------------------------------
//
// A name can be swapped for another file (or a link) between two uses by whoever
// may write the folder it is in. So a file the run works on is opened once, checked,
// and from then on reached only through its handle; names are used again only
// relative to the held folder, without following a final link, and, where it
// matters, after checking that they still lead to the file that was checked.

// What tells one file from every other on the machine, whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open handle of this process (a file or a folder), closed when it goes.
class HeldHandle {
 public:
  using Native = intptr_t;
  static constexpr Native kNone = -1;

  HeldHandle() = default;
  explicit HeldHandle(Native handle) : handle_(handle) {}
  ~HeldHandle() { Close(); }
  HeldHandle(HeldHandle&& other) noexcept : handle_(other.Release()) {}
  HeldHandle& operator=(HeldHandle&& other) noexcept;
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;

  bool IsOpen() const { return handle_ != kNone; }
  Native Get() const { return handle_; }
  Native Release() {
    Native handle = handle_;
    handle_ = kNone;
    return handle;
  }
  void Close();

 private:
  Native handle_ = kNone;
};

class HeldFile : public HeldHandle {
  using HeldHandle::HeldHandle;
};

class HeldFolder : public HeldHandle {
  using HeldHandle::HeldHandle;
};

// The system's number for the last failure of a call here (0 when none).
int LastError();
// The failure worded for a user ("No space left on device", "Not a regular file").
std::string ErrorText(int error);
// The number LastError gives for a name that leads to something other than a
// regular file (a folder, a FIFO, a device, a link at a name that is not followed).
// The same fault gives the same number on both systems, whatever call meets it:
// a folder opened for writing gives EISDIR (as POSIX's open says), a name that
// leads nowhere ENOENT, a name taken EEXIST.
extern const int kNotRegularFile;

// The number LastError gives (errno) when a name was given to another file during
// the run, between two opens or before a rename.
extern const int kReplacedMeanwhile;

// The number LastError gives when a process running as root is given a link owned
// by another user that leads to a file of someone else: root does not follow it, as
// the kernel does not follow such a link in a sticky folder (protected_symlinks),
// or the link's owner would have root write, or copy, a file they may not touch.
extern const int kForeignLink;

enum class Access { Read, ReadWrite };

// Opens the folder at `path`.
bool OpenFolder(const std::string& path, HeldFolder& folder);

// Opens the file `name` in `folder` without following a link at that name and
// without waiting on a FIFO or device; anything but a regular file is refused
// (kNotRegularFile; EISDIR for a folder opened ReadWrite).
bool OpenInFolder(const HeldFolder& folder, const std::string& name, Access access, HeldFile& file);

// Opens the file at `path` the same way: a link named by `path` is resolved once,
// here, to the file it leads to, whose folder is held in `folder` and whose name
// in it goes to `name`. Running as root, a link (or chain of links) named by `path`
// that is not root's and not the file owner's own is refused (kForeignLink). For
// ReadWrite a file owned by this process that lacks its owner's write permission
// (on Windows: a read-only file) gets it first, through the handle; when writing is still
// refused the file is opened for reading, `writable` is false and LastError() tells
// why writing was refused.
bool OpenFile(const std::string& path, Access access, HeldFolder& folder, std::string& name, HeldFile& file,
              bool& writable);

// OpenFile for a path whose folder the caller already holds as `pathFolder` (opened
// from FolderOf(path)): a name there that is itself a regular file is opened
// through that handle, so that the folder is not looked up again and `folder`
// (a duplicate of `pathFolder`) is the folder the file was found in; only a link at
// the name is resolved from the path, as OpenFile does.
bool OpenFileIn(const HeldFolder& pathFolder, const std::string& path, Access access, HeldFolder& folder,
                std::string& name, HeldFile& file, bool& writable);

// The ReadWrite part of OpenFile, for a name in a held folder: never follows a
// link, and fails (rather than settling for reading) when the name no longer leads
// to a regular file between its two opens.
bool OpenForUpdate(const HeldFolder& folder, const std::string& name, HeldFile& file, bool& writable);

// A run's target as its caller holds it from the moment the path was looked up:
// the folder of the path as given (where the backup and the log go), held before
// the file was opened; the folder the file is in (another one when the path names
// a link) and its name there; and the file, open for reading and writing. Where
// not all of it could be held, `problem` says why (LastError()): the folder of the
// path could not be opened, or the file could not be opened for writing (then
// `file` may be open for reading only; kReplacedMeanwhile when the name was given
// to another file between two opens).
struct HeldTarget {
  HeldFolder pathFolder;
  HeldFolder folder;
  std::string name;
  HeldFile file;
  int problem = 0;
};

// The group of a file, for CreateInFolder; kNoGroup where it cannot be told or the
// system has no such thing (Windows).
constexpr int64_t kNoGroup = -1;
int64_t GroupOf(const HeldFile& file);

// Creates `name` in `folder`, exclusively (nothing already at that name is opened
// or followed), for reading and writing, with the permission bits `mode` (less the
// umask) in place before any byte is written. With a `group`, the file is given it
// before anyone but its owner may open it: a set-group-ID folder would otherwise
// give it the folder's group, whose members may not read the file it copies. Where
// the group cannot be given, the group it has gets no more than others do.
bool CreateInFolder(const HeldFolder& folder, const std::string& name, uint32_t mode, HeldFile& file,
                    int64_t group = kNoGroup);

// A name in the form "<prefix><12 random letters and digits>": a fresh name for a
// file of this program that nobody can guess ahead.
std::string RandomName(const std::string& prefix);

// The start of every name a run on the target called `targetName` gives the files
// it creates beside the target (".varnel-<16 hex digits>-"), which a user can tell
// as the program's. A later run finds what a dead one made through its run record,
// by identity, never by this name.
std::string RunTag(const std::string& targetName);

bool IdentityOf(const HeldHandle& handle, FileIdentity& identity);
// The identity of what `path` leads to (links followed).
bool IdentityOfPath(const std::string& path, FileIdentity& identity);
// True when `name` in `folder` is, itself (not through a link), the file `identity`.
bool NameLeadsTo(const HeldFolder& folder, const std::string& name, const FileIdentity& identity);
// The file's permission bits (read, write, execute for owner, group, others).
uint32_t PermissionBits(const HeldFile& file);
// True when the file or folder belongs to the user this process runs as.
bool OwnedByUs(const HeldHandle& handle);
// The file's size, or -1.
int64_t SizeOf(const HeldFile& file);

// Takes this process's exclusive lock on the file, which must be open for writing,
// or returns false at once (LastError() == kLockedElsewhere) when another open of
// the same file holds a lock on it. The lock belongs to the file, not to the name:
// any name or link that leads to the file meets it, and it goes when the handle is
// closed or the process ends, however. Only a writer may take it, so one who can
// merely read the file cannot hold runs off with it; a reader's own read lock is
// told apart (LastError() == kReadersHoldLock), as it cannot be another run's.
bool TryLock(const HeldFile& file);
// Tells, taking nothing, whether TryLock on another open of the file would get the
// lock: false with LastError() kLockedElsewhere or kReadersHoldLock as TryLock
// gives them. `file` may be open for reading only.
bool LockFree(const HeldFile& file);
extern const int kLockedElsewhere;
extern const int kReadersHoldLock;

// Copies the whole content of `from` over `to` from their starts and cuts `to` to
// the same length (CopyFileContents on the two handles); nothing is synced.
bool CopyContents(const HeldFile& from, const HeldFile& to, const CopyProgress& progress = {});
// True when both files can be read and hold the same bytes.
bool SameContents(const HeldFile& a, const HeldFile& b);
// Reads the whole file (at most `limit` bytes) into `text`.
bool ReadWhole(const HeldFile& file, std::string& text, size_t limit);
// Makes `text` the whole content of the file and syncs it. `ownStep` false when the
// write completes the step before it (a record of a file just created), so no test
// stops the run between the two.
bool WriteWhole(const HeldFile& file, const std::string& text, bool ownStep = true);

// Syncs the file's data (or the folder's entries) to the disk.
bool Sync(const HeldHandle& handle);

// A stream over a duplicate of the handle ("rb", "rb+" or "wb", never truncating);
// the handle itself stays open.
FILE* StreamOf(const HeldFile& file, const char* mode);

// When the file was made, in nanoseconds, where the file system keeps it: with the
// identity, it tells a file from a later one that was given the same number once
// the first was gone. False when it is not known.
bool BirthOf(const HeldHandle& handle, uint64_t& birth);

// The number of names (hard links) the file has; 0 when it cannot be told.
uint32_t LinkCount(const HeldFile& file);

// A handle of its own on the file or folder whose system handle is `native` (a
// descriptor on POSIX, a HANDLE on Windows), which stays its owner's. It shares
// the open with `native`: its position and, on both systems, the run's lock
// (TryLock), which goes only when the last of them is closed.
bool HoldDuplicate(HeldHandle::Native native, HeldHandle& handle);
// The system handle under a stream, still owned by the stream.
HeldHandle::Native NativeHandleOf(FILE* stream);

// Opens the folder where this user's runs keep their records, creating what is
// missing of it (mode 0700): $XDG_STATE_HOME/varnel, else ~/.local/state/varnel;
// %LOCALAPPDATA%\Varnel on Windows. `path` receives its path, also on failure.
// Refused (false, LastError()) when it is not a folder that belongs to this user;
// one that others may write is made private first.
bool OpenStateFolder(HeldFolder& folder, std::string& path);

// Removes `name` from `folder` when it is still, itself, the file or folder
// `identity` and belongs to this user. A folder loses only the plain files in it:
// nothing is followed or entered below it, and it stays when anything else is left.
bool RemoveIfStill(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder);

// Everything the file services create beside a target (CreateInFolder, a work
// folder) is told to `watch`, if set, right after it exists and before anything is
// written into it: the folder's identity, the name and the new file's identity.
// The patch command lists them in its run record, so that a later run removes
// exactly what a dead one made. An empty function stops the watch.
using CreationWatch = std::function<void(const FileIdentity& folder, const std::string& name,
                                         const FileIdentity& identity, bool isFolder)>;
void WatchCreations(CreationWatch watch);
// Names in `folder` that start with `prefix`.
std::vector<std::string> NamesInFolder(const HeldFolder& folder, const std::string& prefix);
// Removes the file (or link) `name` from `folder`. False when it could not.
bool RemoveInFolder(const HeldFolder& folder, const std::string& name);
// Removes the folder `name` in `folder` and everything in it, following no link.
void RemoveTreeInFolder(const HeldFolder& folder, const std::string& name);
// Renames `from` over `to`, both in `folder`, replacing whatever `to` is (a link
// is replaced, never followed).
bool RenameInFolder(const HeldFolder& folder, const std::string& from, const std::string& to);
// True when `name` in `folder` names nothing yet, a link (which a rename replaces
// without following it), or a regular file this process may write to. The test is
// an actual open for writing that follows no link, so it answers for root and
// users alike.
bool MayReplaceInFolder(const HeldFolder& folder, const std::string& name);

// --- Work folders, and a held file replaced by a rename --------------------------

// Makes a fresh folder in `parent`, named ".varnel-" and 12 random letters and
// digits, private to this user (mode 0700; on Windows an access rule for the
// user's own SID alone), and holds it as `work`, marked as a living run's (see
// RemoveIfStill). On a file system without Unix permissions (FAT, exFAT, NTFS:
// memory cards, USB sticks), which reports the same owner and mode for every file,
// it is held by its handle and identity alone. Told to the creation watch as soon
// as it exists. False with LastError() when no checked folder could be made.
bool MakeWorkFolder(const HeldFolder& parent, HeldFolder& work, std::string& name);
// Removes the work folder `name` of `parent`, held as `work`: what it holds, never
// following a link out of it, then the folder itself when its name still leads to
// it. `work` is closed; errno is kept.
void RemoveWorkFolder(const HeldFolder& parent, const std::string& name, HeldFolder& work);
// Free bytes for this process on the file system of `folder`; 0 when unknown.
uint64_t FreeSpace(const HeldFolder& folder);

// True when a new file may take the held file's place by a rename: it has one
// name only (a rename would split the names of a hard-linked file), and the system
// renames over a file that is open (Windows does not: there the new content is
// always copied in through the held handle).
bool MayRenameOver(const HeldFile& target);
// Moves `from` in `fromFolder` over `name` in `folder` once `name` has been found
// to still lead to `target`, the file that was opened; false with
// kReplacedMeanwhile when it no longer does.
bool MoveOver(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& folder,
              const std::string& name, const HeldFile& target);
// Gives the file open as `stream` the owner and group (where this process may) and
// the permission bits of `model`, masked to 0777: never a set-id bit. True when
// the owner and group now match and the mode was set. On Windows, where a new
// file's rights come from its folder as the model's did, it does nothing.
bool CopyOwnerAndMode(const HeldFile& model, FILE* stream);
// Flushes the stream and syncs its file to the disk. False when either failed.
bool SyncStream(FILE* stream);

// --- Test hook ---------------------------------------------------------------------

// One step of the program's file work. In a test copy of a program (built with the
// target property VARNEL_STEP_HOOK, see files/CMakeLists.txt), when the environment
// variable VARNEL_STOP_AT_STEP holds a number N, the process sends itself a signal
// at the Nth step: SIGKILL (as a power cut would end it), or the one
// VARNEL_STOP_SIGNAL names (SIGTERM to be stopped, SIGSTOP to be held while a test
// plays an attacker). Tests use it to reach every moment of a run. In the shipped
// programs it does nothing and reads no environment.
void Step();

}  // namespace files
