// Files and folders reached once by name and from then on only through an open
// descriptor, for a run that works in a folder other users may write: an archive
// opened without following a link and checked to be a regular file, and a private
// work folder beside it whose files are created exclusively inside the held folder.
// Whoever swaps names after the checks reaches nothing of ours. One implementation
// per platform: HeldFilesPosix.cpp (descriptors, flock), HeldFilesWindows.cpp
// (handles, LockFileEx); failures are told through errno on both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// <windows.h> makes CreateFile a macro for its own function; where it was included
// before this header, the method's name wins.
#undef CreateFile

namespace files {

// A regular file opened for reading and writing, with the folder that holds it.
// The path is resolved once (a link named on the command line leads to its file);
// the file itself is opened relative to its folder's descriptor without following a
// link and without blocking (a FIFO swapped in is refused, not waited on).
class HeldArchive {
 public:
  HeldArchive() = default;
  ~HeldArchive();
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // False with errno set: missing, not a regular file (EINVAL), a link at the last
  // step, or not writable for this process (EACCES...).
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != -1; }

  // A stream over the descriptor, owned here, for reading and writing; callers
  // position it themselves (every reader here seeks before it reads).
  FILE* Stream() const { return stream_; }
  // Flushes the stream and syncs the file to the disk.
  bool Sync() const;
  // The system's handle of the file's folder (a descriptor on POSIX).
  intptr_t FolderHandle() const { return folder_handle_; }
  const std::string& Folder() const { return folder_; }
  const std::string& Name() const { return name_; }

  uint64_t Size() const;
  // Owner, group and permission bits as POSIX has them; on Windows the owner and
  // group are 0 and the bits say only whether the read-only attribute is set.
  uint32_t Owner() const { return owner_; }
  uint32_t Group() const { return group_; }
  uint32_t Mode() const { return mode_; }
  // How many names (hard links) the file has.
  uint32_t Links() const { return links_; }

  // What tells this file from every other, whatever names lead to it.
  uint64_t Device() const { return device_; }
  uint64_t Inode() const { return inode_; }

  // True when the file's name in its folder still refers to this very file.
  bool StillNamed() const;

 private:
  intptr_t handle_ = -1;
  intptr_t folder_handle_ = -1;
  FILE* stream_ = nullptr;
  std::string folder_;
  std::string name_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  uint32_t owner_ = 0;
  uint32_t group_ = 0;
  uint32_t mode_ = 0;
  uint32_t links_ = 0;
};

// A fresh folder ".varnel-XXXXXX" beside a held file, private to this process
// (owner checked, mode 0700) and locked with the system's own lock while it lives.
// On a file system without Unix permissions (FAT, exFAT, NTFS: memory cards, USB
// sticks), which reports the same owner and mode for every file, it is held by its
// descriptor and identity alone. Told to the creation watch (files::WatchCreations)
// as soon as it exists, so that the run record lists it and a later run removes
// this folder, and no other, when the run that made it died. Removed with
// everything in it when it goes, and when its making fails half-way.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // False with errno set when no checked folder could be made.
  bool Create(const HeldArchive& beside);
  bool IsOpen() const { return handle_ != -1; }
  const std::string& Path() const { return path_; }

  // Creates `name` inside the folder, exclusively, mode 0600, never through a link,
  // and opens it for reading and writing. Null with errno set on failure.
  FILE* CreateFile(const char* name);

  // Free bytes on the folder's file system for this process.
  uint64_t FreeSpace() const;

  // Moves the file `name` of this folder over `target`, after checking that the
  // target's name still refers to the file that was opened. False with errno set:
  // kReplacedMeanwhile when it no longer does.
  bool MoveOver(const char* name, const HeldArchive& target);

  // Removes the folder and everything in it, never following a link out of it.
  void Remove();

 private:
  intptr_t handle_ = -1;
  intptr_t parent_handle_ = -1;
  std::string name_;
  std::string path_;
};

// Flushes the stream and syncs its file to the disk. False when either failed.
bool SyncStream(FILE* stream);

// A second stream, with its own position, over the file open as `stream`, in
// `mode` ("rb", "r+b"). Null with errno set.
FILE* DuplicateStream(FILE* stream, const char* mode);

// True when a new file may take the held file's place by a rename: it has one
// name only (a rename would split the names of a hard-linked file), and the system
// renames over a file that is open (Windows does not: there the new content is
// always copied in through the held handle).
bool MayRenameOver(const HeldArchive& target);

// Gives `file` the owner and group (where this process may) and the permission bits
// of `model`, masked to 0777: never a set-id bit. True when the owner and group
// now match and the mode was set. On Windows, where a new file's rights come from
// its folder as the model's did, it copies the model's read-only attribute.
bool CopyOwnerAndMode(const HeldArchive& model, FILE* file);

// Opens an existing regular file for reading, without blocking on a FIFO or a
// device swapped in for it. Null with errno set (EINVAL: not a regular file).
FILE* OpenRegularForReading(const std::string& path);


}  // namespace files
