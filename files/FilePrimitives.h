// The platform primitives under the file services, for the files library's own
// sources only: what POSIX (FileServicesPosix.cpp, descriptors and *at calls) and
// Windows (FileServicesWindows.cpp, handles) each do their own way. The policy
// built on them (which handle is opened when, which identity is checked before
// what) is written once, in FileServices.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileServices.h"

namespace files {

// For OpenFile only: `path` with the links its last name leads through followed,
// each link read once, into `followed`; `owners` receives the owner of each link
// followed that is not root's, when this process runs as root (nothing otherwise).
bool FollowFinalLinks(const std::string& path, std::string& followed, std::vector<uint32_t>& owners);
// For OpenFile only: true when every owner in `owners` owns `file` too.
bool LinksOwnedWith(const std::vector<uint32_t>& owners, const HeldFile& file);

// Tells the watch about a new file or folder.
void TellCreation(HeldHandle::Native folder, const std::string& name, HeldHandle::Native made, bool isFolder);

// Opens `name` in `folder` as OpenInFolder does for reading, with what
// MakeOwnerWritable needs on top (Windows: the right to change attributes, which
// a read-only file grants).
bool OpenToMakeWritable(const HeldFolder& folder, const std::string& name, HeldFile& file);
// Makes the file writable for its owner through the handle: POSIX adds the owner's
// write permission when this user owns the file; Windows clears the read-only
// attribute. False when the change was refused.
bool MakeOwnerWritable(const HeldFile& file);

// True when `name` in `folder` is, itself (not through a link), the regular file
// (or, with `isFolder`, the folder) `identity`.
bool NameIs(const HeldFolder& folder, const std::string& name, const FileIdentity& identity, bool isFolder);

// Creates the folder `name` in `parent`, for this user alone: mode 0700 on POSIX,
// an access rule for the user's own SID only on Windows. False with EEXIST when
// the name is taken (by anything, a link included: nothing is followed).
bool MakePrivateFolderIn(const HeldFolder& parent, const std::string& name);
// Opens the folder `name` in `parent` without following a link at the name. The
// handle may delete the folder, and on Windows nobody else may while it is held.
bool HoldFolderIn(const HeldFolder& parent, const std::string& name, HeldFolder& folder);
// True when the folder just made is this user's alone (mode 0700, set again where
// the creation mask took bits away), or, on a file system that keeps no Unix
// owner or permissions (FAT, exFAT, NTFS, FUSE), when it is empty.
bool IsFreshPrivateFolder(const HeldFolder& folder);
// Marks the held folder as a living run's, so that a run clearing away what dead
// ones left passes it by: POSIX takes the system's lock on it; on Windows the hold
// itself, which shares no deletion, is the mark.
bool MarkAlive(const HeldFolder& folder);
// Removes what the held folder holds: files and links as themselves, sub-folders
// (a few levels deep) with what they hold; nothing is followed out of it.
void EmptyFolder(const HeldFolder& folder);
// Removes the empty folder held as `folder`, named `name` in `parent` (on Windows
// through the held handle itself).
bool RemoveEmptyFolder(const HeldFolder& parent, const std::string& name, const HeldFolder& folder);

// Renames `from` in `fromFolder` over `to` in `toFolder` (same file system),
// replacing whatever `to` is; a link there is replaced, never followed.
bool RenameBetween(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& toFolder,
                   const std::string& to);
// True where the system renames over a file that is open (POSIX); Windows refuses.
extern const bool kRenamesOverOpenFiles;

}  // namespace files
