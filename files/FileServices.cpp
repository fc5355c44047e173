// The file services that are built only on the others and on standard C: the
// same on every platform.
#include "FileServices.h"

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
