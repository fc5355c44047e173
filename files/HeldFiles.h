// Files and folders reached once by name and from then on only through an open
// descriptor, for a run that works in a folder other users may write: an archive
// opened without following a link and checked to be a regular file, and a private
// work folder beside it whose files are created exclusively inside the held folder.
// Whoever swaps names after the checks reaches nothing of ours.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
  // step (ELOOP), or not writable for this process (EACCES, EROFS...).
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // A stream over the descriptor, owned here, for reading and writing; callers
  // position it themselves (every reader here seeks before it reads).
  FILE* Stream() const { return stream_; }
  int Descriptor() const { return fd_; }
  int FolderDescriptor() const { return folderFd_; }
  const std::string& Folder() const { return folder_; }
  const std::string& Name() const { return name_; }

  uint64_t Size() const;
  uid_t Owner() const { return owner_; }
  gid_t Group() const { return group_; }
  mode_t Mode() const { return mode_; }
  nlink_t Links() const { return links_; }

  // What tells this file from every other, whatever names lead to it.
  uint64_t Device() const { return static_cast<uint64_t>(device_); }
  uint64_t Inode() const { return static_cast<uint64_t>(inode_); }

  // True when the file's name in its folder still refers to this very file.
  bool StillNamed() const;

 private:
  int fd_ = -1;
  int folderFd_ = -1;
  FILE* stream_ = nullptr;
  std::string folder_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0;
  nlink_t links_ = 0;
};

// A fresh folder ".varnel-XXXXXX" beside a held file, private to this process
// (owner checked, mode 0700) and locked with the system's own lock while it lives,
// so that a later run can tell it from the folder of a run that died. Removed with
// everything in it when it goes.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // False with errno set when no checked folder could be made.
  bool Create(const HeldArchive& beside);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Creates `name` inside the folder, exclusively, mode 0600, never through a link,
  // and opens it for reading and writing. Null with errno set on failure.
  FILE* CreateFile(const char* name);

  // Free bytes on the folder's file system for this process.
  uint64_t FreeSpace() const;

  // Moves the file `name` of this folder over `target`, after checking that the
  // target's name still refers to the file that was opened. False with errno set.
  bool MoveOver(const char* name, const HeldArchive& target);

  // Removes the folder and everything in it, never following a link out of it.
  void Remove();

 private:
  int fd_ = -1;
  int parentFd_ = -1;
  std::string name_;
  std::string path_;
};

// Gives `file` the owner and group (where this process may) and the permission bits
// of `model`, masked to 0777: never a set-id bit. True when the owner and group
// now match and the mode was set.
bool CopyOwnerAndMode(const HeldArchive& model, FILE* file);

// Opens an existing regular file for reading, without blocking on a FIFO or a
// device swapped in for it. Null with errno set (EINVAL: not a regular file).
FILE* OpenRegularForReading(const std::string& path);

// Removes the work folders of runs that ended without cleaning up (killed, power
// lost) from the folder of `beside`: those owned by this user and locked by no
// living run. A live run's folder is never touched.
void RemoveDeadWorkFolders(const HeldArchive& beside);

}  // namespace files
