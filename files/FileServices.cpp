// The policy of the file services, written once over the platform primitives
// (FilePrimitives.h): which handle is opened when, and which identity is checked
// before what. The same on every platform.
#include "FileServices.h"

#include "FilePrimitives.h"

#include <cerrno>
#include <memory>
#include <new>
#include <random>

namespace files {

HeldHandle& HeldHandle::operator=(HeldHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.Release();
  }
  return *this;
}

std::string RandomName(const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = prefix;
  for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

bool OpenFile(const std::string& path, Access access, HeldFolder& folder, std::string& name, HeldFile& file,
              bool& writable) {
  writable = false;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The one moment a link the user named is followed: from here on the run works
  // with the file it led to, in that file's own folder.
  // Each link is read once, and the file opened is the one those readings lead
  // to: a link swapped meanwhile is not followed unchecked.
  std::string followed;
  std::vector<uint32_t> linkOwners;
  if (!FollowFinalLinks(path, followed, linkOwners)) return false;
  const std::string resolved = ResolveLinks(followed);
  HeldFolder dir;
  if (!OpenFolder(FolderOf(resolved), dir)) return false;
  // Where links that are not root's were followed (only when running as root),
  // the file's owner is asked on a handle opened for reading, before any open for
  // update, which may change the file's permission; the file updated must be that
  // one.
  HeldFile checked;
  if (!linkOwners.empty()) {
    if (!OpenInFolder(dir, NameOf(resolved), Access::Read, checked)) return false;
    if (!LinksOwnedWith(linkOwners, checked)) {
      errno = kForeignLink;
      return false;
    }
  }
  if (access == Access::Read) {
    if (checked.IsOpen()) {
      file = std::move(checked);
    } else if (!OpenInFolder(dir, NameOf(resolved), Access::Read, file)) {
      return false;
    }
  } else if (!OpenForUpdate(dir, NameOf(resolved), file, writable)) {
    return false;
  } else if (checked.IsOpen()) {
    FileIdentity asked, opened;
    if (!IdentityOf(checked, asked) || !IdentityOf(file, opened) || !(asked == opened)) {
      file.Close();
      writable = false;
      errno = kReplacedMeanwhile;
      return false;
    }
  }
  name = NameOf(resolved);
  folder = std::move(dir);
  return true;
}

bool OpenFileIn(const HeldFolder& pathFolder, const std::string& path, Access access, HeldFolder& folder,
                std::string& name, HeldFile& file, bool& writable) {
  writable = false;
  const std::string given = NameOf(path);
  HeldFile direct;
  const bool opened = access == Access::Read ? OpenInFolder(pathFolder, given, Access::Read, direct)
                                             : OpenForUpdate(pathFolder, given, direct, writable);
  if (!opened) {
    // A link at the name (or something that is no regular file, which OpenFile
    // refuses as well); any other failure is the name's in the folder held.
    if (errno != kNotRegularFile) return false;
    return OpenFile(path, access, folder, name, file, writable);
  }
  const int refused = errno;
  HeldHandle copy;
  if (!HoldDuplicate(pathFolder.Get(), copy)) return false;
  folder = HeldFolder(copy.Release());
  name = given;
  file = std::move(direct);
  errno = refused;  // why writing was refused, when it was
  return true;
}

bool OpenForUpdate(const HeldFolder& folder, const std::string& name, HeldFile& file, bool& writable) {
  writable = false;
  HeldFile read;
  if (!OpenToMakeWritable(folder, name, read)) return false;
  // Through the handle: a file swapped in under the name meanwhile is not touched.
  if (!MakeOwnerWritable(read)) return false;
  HeldFile update;
  if (OpenInFolder(folder, name, Access::ReadWrite, update)) {
    FileIdentity first, second;
    if (!IdentityOf(read, first) || !IdentityOf(update, second)) return false;
    if (!(first == second)) {
      errno = kReplacedMeanwhile;  // the name was given to another file between the two opens
      return false;
    }
    writable = true;
    file = std::move(update);
    return true;
  }
  const int refused = errno;
  if (refused == kNotRegularFile || refused == EISDIR || refused == ENOENT) return false;  // no longer the file
  file = std::move(read);
  errno = refused;
  return true;
}

bool NameLeadsTo(const HeldFolder& folder, const std::string& name, const FileIdentity& identity) {
  return NameIs(folder, name, identity, false);
}

bool MakeWorkFolder(const HeldFolder& parent, HeldFolder& work, std::string& name) {
  Step();
  // A run that clears away dead folders may take this one in the moment between
  // its creation and its mark; then the name is gone and another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = RandomName(".varnel-");
    if (!MakePrivateFolderIn(parent, name)) {
      if (errno == EEXIST) continue;
      break;
    }
    HeldFolder made;
    FileIdentity identity;
    if (!HoldFolderIn(parent, name, made) || !IdentityOf(made, identity)) {
      if (errno == ENOENT) continue;
      break;
    }
    // Someone who may write the parent can put a folder of theirs in the new one's
    // place before it is opened: it would not be ours, nor private. Removed only
    // when it is the folder just made (the name leads to it and it is empty).
    if (!IsFreshPrivateFolder(made)) {
      if (NameIs(parent, name, identity, true)) RemoveEmptyFolder(parent, name, made);
      errno = EPERM;
      break;
    }
    if (MarkAlive(made) && NameIs(parent, name, identity, true)) {
      TellCreation(parent.Get(), name, made.Get(), true);
      work = std::move(made);
      return true;
    }
  }
  name.clear();
  if (errno == 0) errno = EEXIST;
  return false;
}

void RemoveWorkFolder(const HeldFolder& parent, const std::string& name, HeldFolder& work) {
  if (!work.IsOpen()) return;
  const int saved = errno;
  EmptyFolder(work);
  // The folder of someone who swapped it in is not ours to remove.
  FileIdentity identity;
  if (IdentityOf(work, identity) && NameIs(parent, name, identity, true)) RemoveEmptyFolder(parent, name, work);
  work.Close();  // the mark goes last
  errno = saved;
}

bool MayRenameOver(const HeldFile& target) { return kRenamesOverOpenFiles && LinkCount(target) == 1; }

bool MoveOver(const HeldFolder& fromFolder, const std::string& from, const HeldFolder& folder,
              const std::string& name, const HeldFile& target) {
  FileIdentity identity;
  if (!IdentityOf(target, identity) || !NameLeadsTo(folder, name, identity)) {
    errno = kReplacedMeanwhile;
    return false;
  }
  return RenameBetween(fromFolder, from, folder, name);
}

bool CopyContents(const HeldFile& from, const HeldFile& to, const CopyProgress& progress) {
  Step();
  Stream in(StreamOf(from, "rb"));
  Stream out(StreamOf(to, "wb"));
  if (!in || !out) return false;
  return CopyFileContents(in.get(), out.get(), [&](uint64_t done, uint64_t total) {
    Step();
    if (progress) progress(done, total);
  });
}

namespace {

CreationWatch& Watch() {
  static CreationWatch watch;
  return watch;
}

}  // namespace

void WatchCreations(CreationWatch watch) { Watch() = std::move(watch); }

void TellCreation(HeldHandle::Native folder, const std::string& name, HeldHandle::Native made, bool isFolder) {
  if (!Watch()) return;
  // Borrowed handles: released, never closed, here.
  HeldHandle folderHandle(folder), madeHandle(made);
  FileIdentity folderId, madeId;
  const bool known = IdentityOf(folderHandle, folderId) && IdentityOf(madeHandle, madeId);
  folderHandle.Release();
  madeHandle.Release();
  if (known) Watch()(folderId, name, madeId, isFolder);
}

}  // namespace files
