#include "ZipTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "RunControl.h"
#include "StepProgress.h"
#include "ZipEntryInfo.h"
#include "ZipOpenProblem.h"
#include "ZipStreamIo.h"

namespace engine {

namespace {

// Where an entry lies in the archive: from its local header to the end of its data.
struct EntryRange {
  ZPOS64_T start;
  ZPOS64_T end;
  std::string name;
};

}  // namespace

// Everything a ZIP target's run holds between OpenZipTarget and the end of the run.
struct ZipTargetRun {
  files::HeldFolder folder;  // the archive's folder
  std::string name;          // ... and its name there
  files::HeldFile archive;
  files::Stream archiveStream;  // over `archive`, for reading and writing
  files::HeldFolder work;       // the private work folder in `folder`
  std::string workName;         // ... and its name there
  FILE* newArchive = nullptr;
  ZPOS64_T entryIndex = 0;   // the entry patched, in directory order
  unz64_file_pos entryPos{};  // ... and where the reader finds it
  unz_file_info64 entryInfo{};
  std::string entryName;  // as checked: the name is read once, here
  std::string entryComment;
  std::string entryExtra;       // its extra fields, ZIP64 block taken out, for the
  std::string entryLocalExtra;  // ... directory record and the local header
  std::string archiveComment;
  ZPOS64_T written = 0;                 // entries in the new archive so far
  std::vector<ZPOS64_T> bzip2Entries;  // ... of those, the ones stored as bzip2

  ~ZipTargetRun() {
    if (newArchive) std::fclose(newArchive);
    files::RemoveWorkFolder(folder, workName, work);
  }
};

namespace {

// The run's ZIP target, held in the run's state.
ZipTargetRun& Run() { return *State.ZipTarget; }

constexpr const char kWorkFile[] = "entry";
constexpr int kBzip2 = 12;
constexpr const char kNewArchive[] = "new.zip";

struct ArchiveReader {
  unzFile handle;
  explicit ArchiveReader(FILE* stream) : handle(OpenArchiveReader(stream, false)) {}
  ~ArchiveReader() { if (handle) unzClose(handle); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Creates `name` in the run's work folder, exclusively, mode 0600, never through a
// link, as a stream for reading and writing. Null with LastError() set.
FILE* CreateInWork(const char* name) {
  files::HeldFile file;
  if (!files::CreateInFolder(Run().work, name, 0600, file)) return nullptr;
  return files::StreamOf(file, "rb+");
}

std::unique_ptr<char[]> CopyBuffer() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[files::kCopyBufferSize]);
}

PatchResult Refuse(const std::string& cause, PatchResult code = prBadTarget) {
  SetFailureCause(cause);
  return code;
}

std::string Bytes(uint64_t size) { return std::to_string(size) + " bytes"; }

// Why the entry's stored name may not be patched: it goes into the new archive, and
// other tools extract by it. Empty when it is safe.
std::string NameProblem(const std::string& name) {
  const std::string label = EntryLabel(name);
  if (name.empty()) return "an entry has an empty name";
  if (name.size() >= kEntryNameSize) return label + " has a name longer than 255 bytes";
  if (name.find('\0') != std::string::npos) return label + " has a NUL byte in its name";
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (name[0] == '/' || name[0] == '\\' || drive) return label + " has an absolute name";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return label + " has a name that climbs out with '..'";
    start = end + 1;
  }
  return {};
}

// Finds the data of the current entry: opens it raw, which also checks its local
// header against the directory, and reads the local header's extra field into
// `localExtra`. False when the local header is damaged.
bool LocateEntry(unzFile archive, const ZipEntryInfo& entry, EntryRange& range, std::string& localExtraField) {
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return false;
  const ZPOS64_T data = unzGetCurrentFileZStreamPos64(archive);
  const int localExtra = unzGetLocalExtrafield(archive, nullptr, 0);
  localExtraField.assign(static_cast<size_t>(std::max(localExtra, 0)), '\0');
  const bool read = localExtra <= 0 || unzGetLocalExtrafield(archive, localExtraField.data(),
                                                             static_cast<unsigned>(localExtra)) == localExtra;
  unzCloseCurrentFile(archive);
  if (!read) return false;
  const ZPOS64_T header = 30 + entry.info.size_filename + static_cast<ZPOS64_T>(std::max(localExtra, 0));
  if (data < header) return false;
  range = {data - header, data + entry.info.compressed_size, entry.name};
  return range.end >= data;  // no wrap-around
}

int RemoveExtraBlock(char* data, int size, uint16_t id);

// The extra field without its ZIP64 block: the writer adds its own where needed.
std::string WithoutZip64Block(std::string extra) {
  extra.resize(static_cast<size_t>(RemoveExtraBlock(extra.data(), static_cast<int>(extra.size()), 0x0001)));
  return extra;
}

// True when every entry's local header stands where the directory says, counted
// from the file's first byte. Minizip also finds the entries of an archive with
// bytes put in front of it (a self-extracting program, a file joined to it) and
// hides the shift; the rewriting would then damage them.
bool HeadersWhereTheDirectorySays(const std::vector<EntryRange>& ranges) {
  FILE* stream = Run().archiveStream.get();
  for (const EntryRange& range : ranges) {
    char signature[4];
    if (fseeko(stream, static_cast<off_t>(range.start), SEEK_SET) != 0 ||
        std::fread(signature, 1, 4, stream) != 4 || std::memcmp(signature, "PK\3\4", 4) != 0) {
      return false;
    }
  }
  return true;
}

// Walks the whole directory before anything is written: picks the entry to patch
// (the first that is neither a folder nor a symbolic link: a link's content is its
// text, never the file meant) and refuses the archive, with the reason, when an
// entry cannot be carried over, or the data of two entries overlap (a directory
// that names one block many times would have it copied many times), or an entry
// reaches past the archive's end. Returns prOk, prBadTarget, or prZipFailed for an
// entry other than the one to patch that cannot be carried over.
PatchResult Survey(unzFile archive) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) return Refuse("the archive's directory cannot be read");
  if (global.number_entry == 0) return Refuse("the archive holds no entries");
  std::vector<char> comment(65536);
  const int commentSize = unzGetGlobalComment(archive, comment.data(), static_cast<uLong>(comment.size()));
  if (commentSize < 0) return Refuse("the archive's comment cannot be read");
  Run().archiveComment.assign(comment.data(), static_cast<size_t>(commentSize));
  if (Run().archiveComment.find('\0') != std::string::npos) return Refuse("the archive comment has a NUL byte");

  const uint64_t archiveSize = static_cast<uint64_t>(std::max<int64_t>(files::SizeOf(Run().archive), 0));
  std::vector<EntryRange> ranges;
  bool found = false;
  bool links = false;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    // An entry after the one to patch that cannot be carried over fails the
    // re-encoding, as it always has; anything else makes the target unusable.
    const PatchResult later = found ? prZipFailed : prBadTarget;
    if (i > 0 && unzGoToNextFile(archive) != UNZ_OK) return Refuse("the archive's directory is damaged", later);
    ZipEntryInfo entry;
    if (!ReadEntryInfo(archive, entry)) return Refuse("the archive's directory is damaged", later);
    bool patched = false;
    std::string problem = entry.complete ? CarryProblem(entry)
                                         : EntryLabel(entry.name) + " has an extra field or comment past the directory";
    // Sizes read from a damaged ZIP64 field mean nothing: it is told first.
    if (problem.empty()) problem = Zip64Problem(archive, Run().archiveStream.get(), entry);
    const bool link = IsLinkEntry(entry);
    links = links || link;
    if (!found && !IsFolderEntry(entry.name) && !link) {
      found = patched = true;
      if (problem.empty()) problem = ReadProblem(entry);
      if (problem.empty()) problem = NameProblem(entry.name);
      if (problem.empty() && entry.info.uncompressed_size > kMaxTargetEntrySize) {
        problem = EntryLabel(entry.name) + " claims " + Bytes(entry.info.uncompressed_size) + ", more than the " +
                  Bytes(kMaxTargetEntrySize) + " a patchable file may have";
      }
      Run().entryIndex = i;
      Run().entryInfo = entry.info;
      Run().entryName = entry.name;
      Run().entryComment = entry.comment;
      Run().entryExtra = WithoutZip64Block(entry.extra);
      if (unzGetFilePos64(archive, &Run().entryPos) != UNZ_OK) return Refuse("the archive's directory is damaged");
    }
    const PatchResult code = patched ? prBadTarget : prZipFailed;
    if (!problem.empty()) return Refuse(problem, code);
    EntryRange range;
    std::string localExtra;
    if (!LocateEntry(archive, entry, range, localExtra)) {
      return Refuse(EntryLabel(entry.name) + " has a damaged local header", code);
    }
    if (range.end > archiveSize) return Refuse(EntryLabel(entry.name) + " reaches past the end of the archive", code);
    if (patched) Run().entryLocalExtra = WithoutZip64Block(localExtra);
    ranges.push_back(std::move(range));
  }
  if (!found) {
    return Refuse(links ? "the archive holds only folders and symbolic links" : "the archive holds only folders");
  }

  std::sort(ranges.begin(), ranges.end(), [](const EntryRange& a, const EntryRange& b) { return a.start < b.start; });
  // The new archive starts with its first entry: whatever stood before would be lost.
  if (ranges.front().start != 0 || !HeadersWhereTheDirectorySays(ranges)) {
    return Refuse("the archive has bytes in front of its first entry (a self-extracting archive, or a file joined "
                  "to it), which rewriting it would damage or drop");
  }
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) {
      return Refuse(EntryLabel(ranges[i].name) + " overlaps " + EntryLabel(ranges[i - 1].name) + " in the archive");
    }
  }
  return prOk;
}

// Inflates the current entry of `archive` into `out`, never more than the size the
// directory states. True only when every write succeeded, the bytes delivered match
// that size and their CRC, and the entry closed without an error.
bool Extract(unzFile archive, const unz_file_info64& info, FILE* out) {
  auto buffer = CopyBuffer();
  if (!buffer || unzOpenCurrentFile(archive) != UNZ_OK) return false;
  EntryData data(info);
  bool ok = true;
  for (;;) {
    int got = data.Read(archive, buffer.get(), files::kCopyBufferSize);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (std::fwrite(buffer.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      SetSystemFailureCause(errno);
      ok = false;
      break;
    }
    ReportStep(skExtract, static_cast<uint64_t>(ftello(out)), info.uncompressed_size);
  }
  // Closed in every case; an error must not be lost behind an earlier success.
  const bool closed = unzCloseCurrentFile(archive) == UNZ_OK;
  return ok && closed && data.Complete();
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

// Writes the data descriptor of the entry just closed, right after its data; the
// writer goes on after it (it follows the stream's position).
bool WriteDataDescriptor(const unz_file_info64& info, bool zip64) {
  std::string d = "PK\x07\x08";
  const auto put = [&d](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(info.crc, 4);
  put(info.compressed_size, zip64 ? 8 : 4);
  put(info.uncompressed_size, zip64 ? 8 : 4);
  return std::fwrite(d.data(), 1, d.size(), Run().newArchive) == d.size();
}

// Copies the current entry of `source` into `out` without recompressing it: same
// bytes, method, CRC, sizes, name, date, attributes, extra fields and comment.
// Survey has already checked that the writer can take it.
bool CopyRawEntry(unzFile source, zipFile out) {
  unz_file_info64 info;
  std::vector<char> name(65536), extra(65536), comment(65536);
  if (unzGetCurrentFileInfo64(source, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                              static_cast<uLong>(extra.size()), comment.data(),
                              static_cast<uLong>(comment.size())) != UNZ_OK) {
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
  // An encrypted entry's password check is made from its time instead of its CRC
  // when it has a data descriptor, and says so by that flag: such an entry keeps the
  // flag and gets its descriptor written after its data. Others go without.
  const bool descriptor = (info.flag & 1) && (info.flag & 8);
  const uLong flags = descriptor ? 0x0809 : 0x0801;
  // This minizip writes no method but stored and deflate, even raw: a bzip2 entry
  // goes in as stored bytes and gets its method back once the archive is closed.
  if (method == kBzip2) {
    Run().bzip2Entries.push_back(Run().written);
    method = 0;
    level = 0;
  }
  bool ok = zipOpenNewFileInZip4_64(out, entryName.c_str(), &zi, local.data(), static_cast<uInt>(localSize),
                                    extra.data(), static_cast<uInt>(globalSize),
                                    info.size_file_comment ? entryComment.c_str() : nullptr, method, level, 1,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                    info.flag & flags, zip64) == ZIP_OK;
  auto buffer = CopyBuffer();
  ok = ok && buffer;
  // Never more than the entry's own data, whatever minizip takes its size to be.
  ZPOS64_T left = info.compressed_size;
  while (ok && left > 0) {
    const unsigned want = static_cast<unsigned>(std::min<ZPOS64_T>(left, files::kCopyBufferSize));
    int got = unzReadCurrentFile(source, buffer.get(), want);
    if (got <= 0) ok = false;
    if (got <= 0) break;
    left -= static_cast<ZPOS64_T>(got);
    ok = zipWriteInFileInZip(out, buffer.get(), static_cast<unsigned>(got)) == ZIP_OK;
  }
  unzCloseCurrentFile(source);
  ++Run().written;
  ok = zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK && ok;
  return ok && (!descriptor || WriteDataDescriptor(info, zip64 != 0));
}

uint64_t Little(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

bool ReadAt(FILE* file, uint64_t offset, unsigned char* buffer, size_t size) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
}

// Sets method 12 (bzip2, version needed 4.6) in both headers of the entries that
// went in as stored, in the closed new archive, which this run wrote itself.
bool RestoreBzip2Methods(FILE* file) {
  if (Run().bzip2Entries.empty()) return true;
  if (std::fflush(file) != 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(file);
  unsigned char end[56];
  const uint64_t endAt = static_cast<uint64_t>(size) - 22 - Run().archiveComment.size();
  if (size < 22 || !ReadAt(file, endAt, end, 22)) return false;
  uint64_t count = Little(end + 10, 2);
  uint64_t directory = Little(end + 16, 4);
  if (count == 0xFFFF || directory == 0xFFFFFFFFu) {
    unsigned char locator[20];
    if (endAt < 20 || !ReadAt(file, endAt - 20, locator, 20) || !ReadAt(file, Little(locator + 8, 8), end, 56)) {
      return false;
    }
    count = Little(end + 32, 8);
    directory = Little(end + 48, 8);
  }
  const unsigned char method[2] = {12, 0};
  const unsigned char version[2] = {46, 0};
  uint64_t at = directory;
  size_t next = 0;
  for (uint64_t i = 0; i < count && next < Run().bzip2Entries.size(); ++i) {
    unsigned char header[46];
    if (!ReadAt(file, at, header, 46)) return false;
    const uint64_t nameSize = Little(header + 28, 2), extraSize = Little(header + 30, 2);
    if (i == Run().bzip2Entries[next]) {
      uint64_t local = Little(header + 42, 4);
      if (local == 0xFFFFFFFFu) {
        // The writer's ZIP64 block: sizes first where they did not fit, then this.
        std::vector<unsigned char> extra(extraSize);
        if (!ReadAt(file, at + 46 + nameSize, extra.data(), extra.size()) || extraSize < 4) return false;
        size_t field = 4 + (Little(header + 24, 4) == 0xFFFFFFFFu ? 8 : 0) + (Little(header + 20, 4) == 0xFFFFFFFFu ? 8 : 0);
        if (Little(extra.data(), 2) != 1 || field + 8 > extraSize) return false;
        local = Little(extra.data() + field, 8);
      }
      for (const auto& [offset, bytes] : {std::pair{at + 6, version}, std::pair{at + 10, method},
                                          std::pair{local + 4, version}, std::pair{local + 8, method}}) {
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fwrite(bytes, 1, 2, file) != 2) {
          return false;
        }
      }
      ++next;
    }
    at += 46 + nameSize + extraSize + Little(header + 32, 2);
  }
  return next == Run().bzip2Entries.size() && std::fflush(file) == 0;
}

// Carries every entry but the patched one over into `out`, in order.
bool CarryOverEntries(zipFile out) {
  ArchiveReader source(Run().archiveStream.get());
  unz_global_info64 global;
  if (!source.handle || unzGetGlobalInfo64(source.handle, &global) != UNZ_OK) return false;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0 && unzGoToNextFile(source.handle) != UNZ_OK) return false;
    if (i != Run().entryIndex && !CopyRawEntry(source.handle, out)) return false;
  }
  return true;
}

// Writes the finished new archive over the old one through the descriptor it was
// read from, so that every name (hard link) of the file sees the patch and the file
// keeps its owner. The command's safety copy guards the archive meanwhile.
bool WriteBackInPlace() {
  FILE* target = Run().archiveStream.get();
  if (!files::CopyFileContents(Run().newArchive, target) || !files::SyncStream(target)) {
    SetSystemFailureCause(errno);
    return false;
  }
  return true;
}

}  // namespace

PatchResult OpenZipTarget(files::HeldFolder folder, const std::string& name, files::HeldFile archive) {
  State.ZipTarget = std::make_shared<ZipTargetRun>();
  Run().folder = std::move(folder);
  Run().name = name;
  Run().archive = std::move(archive);
  Run().archiveStream.reset(files::StreamOf(Run().archive, "rb+"));
  if (!Run().archiveStream) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  ArchiveReader reader(Run().archiveStream.get());
  if (!reader.handle) return Refuse(ArchiveOpenProblem(Run().archiveStream.get()));
  PatchResult result = Survey(reader.handle);
  if (result != prOk) return result;

  if (unzGoToFilePos64(reader.handle, &Run().entryPos) != UNZ_OK) return Refuse("the archive's directory is damaged");
  // The name Survey checked, never a second reading: the archive may have changed.
  const std::string& entry = Run().entryName;
  if (entry.size() >= kEntryNameSize) return Refuse(EntryLabel(entry) + " has a name longer than 255 bytes");
  std::memcpy(State.TargetEntryName, entry.c_str(), entry.size() + 1);

  const uint64_t size = Run().entryInfo.uncompressed_size;
  if (!files::MakeWorkFolder(Run().folder, Run().work, Run().workName)) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  // The working file and the new archive both go on this disk: room for the entry
  // and for an archive of the old one's size is checked before a byte is written.
  const uint64_t needed = size + static_cast<uint64_t>(std::max<int64_t>(files::SizeOf(Run().archive), 0));
  if (files::FreeSpace(Run().work) < needed) {
    return Refuse("not enough free space to unpack " + EntryLabel(entry) + " (" + Bytes(needed) + " needed)");
  }
  FILE* work = CreateInWork(kWorkFile);
  if (!work) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  // The extraction writes whole 32 KiB blocks; a stream buffer would only split them.
  std::setvbuf(work, nullptr, _IONBF, 0);
  bool ok = Extract(reader.handle, Run().entryInfo, work);
  if (!ok) SetFailureCause(EntryLabel(entry) + " is damaged: its data does not inflate to its size and CRC");
  // The records then go through a buffered stream on the same open file.
  files::HeldFile entryFile;
  State.TargetStream = ok && files::HoldDuplicate(files::NativeHandleOf(work), entryFile)
                           ? files::StreamOf(entryFile, "rb+")
                           : nullptr;
  std::fclose(work);
  if (!State.TargetStream) return prBadTarget;
  return prOk;
}

FILE* ZipTargetArchive() {
  if (!State.ZipTarget || !Run().archiveStream) return nullptr;
  FILE* archive = Run().archiveStream.get();
  return fseeko(archive, 0, SEEK_SET) == 0 ? archive : nullptr;
}

PatchResult EncodeTarget() {
  Run().newArchive = CreateInWork(kNewArchive);
  if (!Run().newArchive) SetSystemFailureCause(files::LastError());
  State.OutputArchive = OpenArchiveWriter(Run().newArchive);
  if (!State.OutputArchive) return prZipFailed;

  if (fseeko(State.TargetStream, 0, SEEK_END) != 0) return prZipFailed;
  const off_t size = ftello(State.TargetStream);
  if (size < 0 || fseeko(State.TargetStream, 0, SEEK_SET) != 0) return prZipFailed;

  // The entry keeps what is not its content: date and time, attributes (the file
  // mode, which tools read by the "made by" system), the UTF-8 name flag, comment.
  const unz_file_info64& old = Run().entryInfo;
  zip_fileinfo zi;
  std::memset(&zi, 0, sizeof zi);
  zi.dosDate = old.dosDate;
  zi.external_fa = old.external_fa;
  const int zip64 = static_cast<ZPOS64_T>(size) >= 0xFFFFFFFFu;
  // Its extra fields too (Unix times and owner, NTFS times): a date kept in UTC there
  // would otherwise be read as local time by the extracting tool.
  const std::string& localExtra = Run().entryLocalExtra;
  const std::string& extra = Run().entryExtra;
  if (zipOpenNewFileInZip4_64(State.OutputArchive, State.TargetEntryName, &zi,
                              localExtra.empty() ? nullptr : localExtra.data(), static_cast<uInt>(localExtra.size()),
                              extra.empty() ? nullptr : extra.data(), static_cast<uInt>(extra.size()),
                              Run().entryComment.empty() ? nullptr : Run().entryComment.c_str(), Z_DEFLATED, 9, 0,
                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, old.version,
                              old.flag & 0x0800, zip64) != ZIP_OK) {
    return prZipFailed;
  }
  auto buffer = CopyBuffer();
  if (!buffer) return prZipFailed;
  for (;;) {
    size_t got = std::fread(buffer.get(), 1, files::kCopyBufferSize, State.TargetStream);
    if (got == 0) break;
    if (zipWriteInFileInZip(State.OutputArchive, buffer.get(), static_cast<unsigned>(got)) != ZIP_OK) {
      SetSystemFailureCause(errno);
      return prZipFailed;
    }
    ReportStep(skCompress, static_cast<uint64_t>(ftello(State.TargetStream)), static_cast<uint64_t>(size));
  }
  if (std::ferror(State.TargetStream)) return prZipFailed;
  if (zipCloseFileInZip(State.OutputArchive) != ZIP_OK) {
    SetSystemFailureCause(errno);
    return prZipFailed;
  }
  Run().written = 1;
  if (!CarryOverEntries(State.OutputArchive)) {
    SetSystemFailureCause(errno);
    return prZipFailed;
  }
  return prOk;
}

PatchResult FinishZipTarget() {
  const int closed =
      zipClose(State.OutputArchive, Run().archiveComment.empty() ? nullptr : Run().archiveComment.c_str());
  State.OutputArchive = nullptr;
  // Synced before it takes the old one's place: after a crash the target holds
  // either the old archive or the whole new one, never a torn file.
  bool ok = closed == ZIP_OK && RestoreBzip2Methods(Run().newArchive) && files::SyncStream(Run().newArchive);
  if (!ok) SetSystemFailureCause(errno);
  if (ok) {
    // A rename would split the names of a hard-linked archive, and would hand the
    // archive to whoever runs the patch where its owner cannot be kept.
    const bool replace =
        files::MayRenameOver(Run().archive) && files::CopyOwnerAndMode(Run().archive, Run().newArchive);
    if (replace) {
      // The caller keeps a handle on the new archive first: once renamed, it is
      // the target, and a failure after this point restores into it.
      ok = AnnounceReplacement(Run().newArchive) &&
           files::MoveOver(Run().work, kNewArchive, Run().folder, Run().name, Run().archive);
      if (!ok) {
        if (errno == files::kReplacedMeanwhile) {
          SetFailureCause("the archive was replaced by another file during the run");
        } else {
          SetSystemFailureCause(errno);
        }
      }
    } else {
      ok = WriteBackInPlace();
    }
  }
  AbandonZipTarget();
  return ok ? prOk : prZipFailed;
}

void AbandonZipTarget() {
  if (State.OutputArchive) {
    zipClose(State.OutputArchive, nullptr);
    State.OutputArchive = nullptr;
  }
  State.ZipTarget.reset();
}

}  // namespace engine
