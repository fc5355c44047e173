// The file services that are built only on the others and on standard C: the
// same on every platform.
#include "FileServices.h"

#include <cerrno>
#include <memory>
#include <new>
#include <random>

namespace files {

bool FileExists(const std::string& path) { return FileProblem(path) == 0; }

bool MayReplace(const std::string& path) {
  HeldFolder folder;
  if (!OpenFolder(FolderOf(path), folder)) return false;
  return MayReplaceInFolder(folder, NameOf(path));
}

bool CopyStream(FILE* in, FILE* out) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) return false;
  for (;;) {
    size_t got = std::fread(buffer.get(), 1, kCopyBufferSize, in);
    if (got == 0) break;
    if (std::fwrite(buffer.get(), 1, got, out) != got) return false;
  }
  return !std::ferror(in) && !std::ferror(out);
}

OutputFile::~OutputFile() {
  if (!closed_) Discard();
}

bool OutputFile::CreateUnique(const std::string& base) {
  // Bounded so that a folder full of leftovers cannot make this spin for long.
  for (int n = 0; n < 1000; ++n) {
    if (Create(n == 0 ? base : base + "." + std::to_string(n))) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::Close(bool sync) {
  if (!stream_) return false;
  FILE* stream = stream_;
  stream_ = nullptr;
  closed_ = CloseWritten(stream, sync);
  if (!closed_) Discard();
  return closed_;
}

bool OutputFile::CloseOver(const std::string& destination, bool sync) {
  if (!Close(sync)) return false;
  if (ReplaceFile(path_, destination)) {
    path_ = destination;
    return true;
  }
  closed_ = false;
  Discard();
  return false;
}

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
