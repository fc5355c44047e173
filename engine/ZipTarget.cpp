#include "ZipTarget.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "FileServices.h"
#include "PatchState.h"
#include "ZipEntryInfo.h"

namespace engine {

namespace {

struct ArchiveReader {
  unzFile handle;
  explicit ArchiveReader(const std::string& path) : handle(unzOpen64(path.c_str())) {}
  ~ArchiveReader() { if (handle) unzClose(handle); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// The two files of a ZIP target's private folder: the extracted entry and the new
// archive.
std::string WorkFile() { return State.WorkFolder + "/entry"; }
std::string NewArchive() { return State.WorkFolder + "/new.zip"; }

std::unique_ptr<char[]> CopyBuffer() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[files::kCopyBufferSize]);
}

// The working file's name is ours; the entry's stored name is still checked, since
// it goes into the new archive and other tools extract by it.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.size() >= kEntryNameSize) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  // A folder entry holds no file to patch.
  if (name.back() == '/' || name.back() == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Removes every block with header `id` from an extra field and returns the new
// size. Minizip's own remover loops for ever on a block whose size field reads as
// negative, so the sizes are taken unsigned here and a block that runs past the
// end is kept as it is.
int RemoveExtraBlock(char* data, int size, uint16_t id) {
  const auto byte = [data](int at) { return static_cast<unsigned>(static_cast<unsigned char>(data[at])); };
  int in = 0;
  int out = 0;
  while (in + 4 <= size) {
    const unsigned header = byte(in) | byte(in + 1) << 8;
    const int block = 4 + static_cast<int>(byte(in + 2) | byte(in + 3) << 8);
    if (in + block > size) break;
    if (header != id) {
      std::memmove(data + out, data + in, static_cast<size_t>(block));
      out += block;
    }
    in += block;
  }
  std::memmove(data + out, data + in, static_cast<size_t>(size - in));
  return out + size - in;
}

// Inflates the current entry of `archive` into `out`. True only when every write
// succeeded, the last read returned 0, the bytes delivered match the entry's stored
// size and the entry closed without a CRC error.
bool Extract(unzFile archive, const unz_file_info64& info, FILE* out) {
  auto buffer = CopyBuffer();
  if (!buffer || unzOpenCurrentFile(archive) != UNZ_OK) return false;
  ZPOS64_T delivered = 0;
  bool ok = true;
  for (;;) {
    int got = unzReadCurrentFile(archive, buffer.get(), files::kCopyBufferSize);
    if (got < 0) ok = false;
    if (got <= 0) break;
    delivered += static_cast<ZPOS64_T>(got);
    if (std::fwrite(buffer.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      ok = false;
      break;
    }
  }
  // Closed in every case; a CRC error must not be lost behind an earlier success.
  const bool closed = unzCloseCurrentFile(archive) == UNZ_OK;
  return ok && closed && delivered == info.uncompressed_size;
}

// Copies the current entry of `source` into `out` without recompressing it: same
// bytes, method, CRC, sizes, name, date, attributes, extra fields and comment.
bool CopyRawEntry(unzFile source, zipFile out) {
  unz_file_info64 info;
  std::vector<char> name(65536), extra(65536), comment(65536);
  if (unzGetCurrentFileInfo64(source, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                              static_cast<uLong>(extra.size()), comment.data(),
                              static_cast<uLong>(comment.size())) != UNZ_OK) {
    return false;
  }
  // The writer records sizes in the local header itself and never writes a data
  // descriptor; an encrypted entry's check byte depends on that flag, so such an
  // entry cannot be carried over faithfully. Nor can a name or comment holding a
  // NUL byte, which the writer takes as C strings.
  if ((info.flag & 1) && (info.flag & 8)) return false;
  if (std::memchr(name.data(), '\0', info.size_filename) ||
      std::memchr(comment.data(), '\0', info.size_file_comment)) {
    return false;
  }
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(source, &method, &level, 1) != UNZ_OK) return false;

  int localSize = unzGetLocalExtrafield(source, nullptr, 0);
  std::vector<char> local(static_cast<size_t>(localSize > 0 ? localSize : 0) + 1);
  if (localSize < 0 || unzGetLocalExtrafield(source, local.data(), static_cast<unsigned>(localSize)) != localSize) {
    unzCloseCurrentFile(source);
    return false;
  }
  // The writer adds its own ZIP64 block where one is needed.
  int globalSize = static_cast<int>(info.size_file_extra);
  localSize = RemoveExtraBlock(local.data(), localSize, 0x0001);
  globalSize = RemoveExtraBlock(extra.data(), globalSize, 0x0001);

  zip_fileinfo zi;
  std::memset(&zi, 0, sizeof zi);
  zi.dosDate = info.dosDate;
  zi.internal_fa = info.internal_fa;
  zi.external_fa = info.external_fa;
  const int zip64 = info.uncompressed_size >= 0xFFFFFFFFu || info.compressed_size >= 0xFFFFFFFFu;
  const std::string entryName(name.data(), info.size_filename);
  const std::string entryComment(comment.data(), info.size_file_comment);
  bool ok = zipOpenNewFileInZip4_64(out, entryName.c_str(), &zi, local.data(), static_cast<uInt>(localSize),
                                    extra.data(), static_cast<uInt>(globalSize),
                                    info.size_file_comment ? entryComment.c_str() : nullptr, method, level, 1,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                    info.flag & 0x0801, zip64) == ZIP_OK;
  auto buffer = CopyBuffer();
  ok = ok && buffer;
  while (ok) {
    int got = unzReadCurrentFile(source, buffer.get(), files::kCopyBufferSize);
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = zipWriteInFileInZip(out, buffer.get(), static_cast<unsigned>(got)) == ZIP_OK;
  }
  unzCloseCurrentFile(source);
  return zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK && ok;
}

// Carries every entry after the first over into `out`, in order.
bool CarryOverEntries(zipFile out) {
  ArchiveReader source(State.TargetPath);
  unz_global_info64 global;
  if (!source.handle || unzGetGlobalInfo64(source.handle, &global) != UNZ_OK) return false;
  for (ZPOS64_T i = 1; i < global.number_entry; ++i) {
    if (unzGoToNextFile(source.handle) != UNZ_OK || !CopyRawEntry(source.handle, out)) return false;
  }
  return true;
}

}  // namespace

PatchResult OpenZipTarget() {
  ArchiveReader archive(State.TargetPath);
  unz_global_info64 global;
  if (!archive.handle || unzGetGlobalInfo64(archive.handle, &global) != UNZ_OK || global.number_entry == 0) {
    return prBadTarget;
  }
  ZipEntryInfo entry;
  if (!ReadEntryInfo(archive.handle, entry) || !IsSafeEntryName(entry.name) || !IsReadableEntry(entry.info)) {
    return prBadTarget;
  }
  std::memcpy(State.TargetEntryName, entry.name.c_str(), entry.name.size() + 1);
  State.TargetEntryFlags = static_cast<uint32_t>(entry.info.flag);

  State.ArchiveFile = files::ResolveLinks(State.TargetPath);
  State.WorkFolder = files::MakePrivateFolder(files::FolderOf(State.ArchiveFile), files::RunTag(State.TargetName) + "work-");
  if (State.WorkFolder.empty()) return prBadTarget;
  // No sync: the working file is read back at once and never outlives the run.
  files::OutputFile work;
  if (!work.Create(WorkFile()) || !Extract(archive.handle, entry.info, work.get()) || !work.Close(false)) {
    return prBadTarget;
  }

  State.TargetStream = std::fopen(WorkFile().c_str(), "rb+");
  return State.TargetStream ? prOk : prBadTarget;
}

PatchResult EncodeTarget() {
  State.OutputArchive = zipOpen64(NewArchive().c_str(), APPEND_STATUS_CREATE);
  if (!State.OutputArchive) return prZipFailed;

  if (std::fseek(State.TargetStream, 0, SEEK_END) != 0) return prZipFailed;
  const off_t size = ftello(State.TargetStream);
  if (size < 0 || std::fseek(State.TargetStream, 0, SEEK_SET) != 0) return prZipFailed;

  zip_fileinfo zi;
  std::memset(&zi, 0, sizeof zi);
  const int zip64 = static_cast<ZPOS64_T>(size) >= 0xFFFFFFFFu;
  // The old entry's "name is UTF-8" flag goes with its name, or other tools would
  // show that name garbled.
  if (zipOpenNewFileInZip4_64(State.OutputArchive, State.TargetEntryName, &zi, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, 9, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              State.TargetEntryFlags & 0x0800, zip64) != ZIP_OK) {
    return prZipFailed;
  }
  auto buffer = CopyBuffer();
  if (!buffer) return prZipFailed;
  for (;;) {
    size_t got = std::fread(buffer.get(), 1, files::kCopyBufferSize, State.TargetStream);
    if (got == 0) break;
    if (zipWriteInFileInZip(State.OutputArchive, buffer.get(), static_cast<unsigned>(got)) != ZIP_OK) {
      return prZipFailed;
    }
  }
  if (std::ferror(State.TargetStream)) return prZipFailed;
  if (zipCloseFileInZip(State.OutputArchive) != ZIP_OK) return prZipFailed;
  return CarryOverEntries(State.OutputArchive) ? prOk : prZipFailed;
}

PatchResult FinishZipTarget() {
  const int closed = zipClose(State.OutputArchive, "");
  State.OutputArchive = nullptr;
  // Synced before the rename: after a crash the target path holds either the old
  // archive or the whole new one, never a torn file.
  bool ok = closed == ZIP_OK && files::SyncFile(NewArchive()) &&
            files::CopyPermissions(State.ArchiveFile, NewArchive()) &&
            files::ReplaceFile(NewArchive(), State.ArchiveFile);
  AbandonZipTarget();
  return ok ? prOk : prZipFailed;
}

void AbandonZipTarget() {
  if (State.OutputArchive) {
    zipClose(State.OutputArchive, nullptr);
    State.OutputArchive = nullptr;
  }
  files::RemoveTree(State.WorkFolder);
  State.WorkFolder.clear();
  State.ArchiveFile.clear();
}

}  // namespace engine
