#include "FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <minizip/unzip.h>
#include <zlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "PatchEngine.h"

namespace fs = std::filesystem;

// The no-sync path: the harnesses check what a run leaves in its folder, never
// what would survive a power cut, and a sync to a disk costs more than the rest of
// a run together. These definitions come before the C library's (a program's own
// are found first), so the engine's syncs reach them and return at once.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

// AddressSanitizer's defaults, for every harness (ASAN_OPTIONS still overrides
// them). The quarantine, which keeps freed memory unused so that a late use is
// caught, is 256 MiB by default: with runs that each free little, every run's
// allocations then land on memory untouched for hundreds of runs, and the page
// faults for it cost more than the run itself (measured: 26 faults a run instead
// of 2, and twice the time). With 16 MiB a use after free is still caught unless
// more than 16 MiB are freed between the free and the use, which an input of at
// most 4 KiB seldom makes a run do (the IPS model's writes of a patch of long
// runs are the one such case).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace fuzz {

namespace {

std::string& BaseFolder() {
  static std::string base;
  return base;
}

void RemoveBase() {
  std::error_code ignored;
  if (!BaseFolder().empty()) fs::remove_all(BaseFolder(), ignored);
}

// A run that crashed (or a libFuzzer job that was cut off) had no chance to remove
// its folder; the next one removes the folders of processes that are gone.
void RemoveStaleFolders(const std::string& parent) {
  const std::string prefix = "varnel-fuzz-";
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(parent, ignored)) {
    const std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
  }
}

const std::string& Base() {
  std::string& base = BaseFolder();
  if (base.empty()) {
    // /dev/shm first: less work per run for the file system than a disk's.
    std::string parent = "/tmp";
    if (::access("/dev/shm", W_OK) == 0) {
      parent = "/dev/shm";
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
      parent = tmp;
    }
    RemoveStaleFolders(parent);
    std::string templ = parent + "/varnel-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
      std::perror("varnel fuzz: mkdtemp");
      std::abort();
    }
    base = buffer.data();
    fs::create_directory(base + "/work");
    fs::create_directory(base + "/input");
    std::atexit(RemoveBase);
  }
  return base;
}

uint32_t BigEndian(const Bytes& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// State of one run's events, for the callback (which has no context pointer).
struct EventCheck {
  int32_t options = 0;
  bool zipTarget = false;
  int32_t seen = 0;
  bool backupSeen = false;
  bool closingSeen = false;
  int32_t records = 0;
};
EventCheck Events;

void CheckEvent(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  const int32_t index = Events.seen++;
  Require(!Events.closingSeen, "an event after peClosing");
  switch (kind) {
    case peOpening:
      Require(index == 0, "peOpening is not the first event");
      Require(offset == 0 && size == 0 && number == 0, "peOpening carries values");
      break;
    case peBackup:
      Require(index > 0 && BackupRequested(static_cast<PatchOptions>(Events.options)),
              "peBackup without the backup flag");
      Require(!Events.backupSeen && Events.records == 0, "peBackup twice or after a record");
      Events.backupSeen = true;
      break;
    case peRecord:
      Require(index > 0, "peRecord before peOpening");
      Require(number == Events.records, "records are not numbered 0, 1, 2, ...");
      Require(size >= 0, "record size out of range");
      ++Events.records;
      break;
    case peClosing:
      Require(Events.zipTarget, "peClosing for a plain target");
      Events.closingSeen = true;
      break;
    default:
      Broken("unknown event kind " + std::to_string(kind));
  }
}

}  // namespace

const std::string& WorkFolder() {
  static const std::string folder = Base() + "/work";
  return folder;
}

const std::string& InputFolder() {
  static const std::string folder = Base() + "/input";
  return folder;
}

namespace {

// The names in `folder` (no "." or ".."), through one descriptor and a buffer kept
// between runs: opendir, std::filesystem and the file streams each allocate tens
// of KiB a call, which under AddressSanitizer costs more than the syscalls.
void ListNames(int folder, std::vector<std::string>& names) {
  names.clear();
  alignas(8) static char buffer[16384];
  ::lseek(folder, 0, SEEK_SET);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
      at += entry->d_reclen;
    }
  }
}

int OpenFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Broken("cannot open folder " + folder);
  return fd;
}

}  // namespace

void ResetFolders() {
  static std::vector<std::string> names;
  for (const std::string& folder : {WorkFolder(), InputFolder()}) {
    const int fd = OpenFolder(folder);
    ListNames(fd, names);
    for (const std::string& name : names) {
      if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
      // A folder (a run's work folder left behind, perhaps read-only): remove_all
      // copes as the folder's owner.
      std::error_code ignored;
      fs::remove_all(folder + "/" + name, ignored);
    }
    ::close(fd);
  }
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Broken("cannot create " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) Broken("cannot write " + path);
    done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) Broken("cannot write " + path);
}

bool ReadBytes(const std::string& path, Bytes& bytes) {
  // In one read: a patch may grow the target to 16 MiB, and this runs every time.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok) bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    ok = got > 0;
    if (ok) done += static_cast<size_t>(got);
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  const int fd = OpenFolder(folder);
  ListNames(fd, names);
  ::close(fd);
  std::sort(names.begin(), names.end());
  return names;
}

void Broken(const std::string& what) {
  std::fprintf(stderr, "\nvarnel fuzz: broken invariant: %s\n", what.c_str());
  std::fflush(stderr);
  RemoveBase();
  std::abort();
}

int32_t OptionsFor(size_t inputSize) {
  // Low byte backup, high byte log; values other than 1 count as set as well.
  static const int32_t kWords[] = {0x0000, 0x0001, 0x0100, 0x0302};
  return kWords[inputSize % 4];
}

IpsModel ModelPatch(const Bytes& target, const Bytes& patch) {
  IpsModel model;
  model.size = target.size();
  const size_t end = patch.size();
  if (end < 5 || patch.compare(0, 5, "PATCH") != 0) return model;
  size_t at = 5;
  for (;;) {
    if (end - at < 3) break;
    if (patch.compare(at, 3, "EOF") == 0) {
      model.wellFormed = true;
      // Exactly three bytes after the marker are a length the result is cut to.
      if (end - at == 6) model.size = std::min<uint64_t>(model.size, BigEndian(patch, at + 3, 3));
      break;
    }
    const uint32_t offset = BigEndian(patch, at, 3);
    if (end - at < 5) break;
    const uint32_t size = BigEndian(patch, at + 3, 2);
    at += 5;
    IpsWrite write{offset, {}};
    if (size != 0) {
      if (end - at < size) break;
      write.data = patch.substr(at, size);
      at += size;
    } else {
      // Run record: 16-bit length, then the byte to repeat.
      if (end - at < 3) break;
      write.data.assign(BigEndian(patch, at, 2), patch[at + 2]);
      at += 3;
    }
    // A record of no bytes writes nothing and does not grow the target.
    if (!write.data.empty()) {
      model.size = std::max<uint64_t>(model.size, offset + write.data.size());
      model.writes.push_back(std::move(write));
    }
    ++model.records;
  }
  return model;
}

void ModelBytes(const Bytes& target, const IpsModel& model, uint64_t from, size_t count, Bytes& bytes) {
  count = from >= model.size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, model.size - from));
  // Gaps that a record opens past the old end read as zeros.
  bytes.assign(count, '\0');
  if (from < target.size()) {
    const size_t have = static_cast<size_t>(std::min<uint64_t>(count, target.size() - from));
    bytes.replace(0, have, target, static_cast<size_t>(from), have);
  }
  for (const IpsWrite& write : model.writes) {
    const uint64_t begin = std::max<uint64_t>(write.offset, from);
    const uint64_t stop = std::min<uint64_t>(write.offset + write.data.size(), from + count);
    if (begin >= stop) continue;
    bytes.replace(static_cast<size_t>(begin - from), static_cast<size_t>(stop - begin), write.data,
                  static_cast<size_t>(begin - write.offset), static_cast<size_t>(stop - begin));
  }
}

bool FileMatchesModel(const std::string& path, const Bytes& target, const IpsModel& model) {
  // Piece by piece into buffers kept between runs: a patch may grow the target to
  // 16 MiB, and a fresh buffer that size costs more than the comparison.
  constexpr size_t kPiece = 65536;
  static char piece[kPiece];
  static Bytes expected;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == model.size;
  for (uint64_t at = 0; same && at < model.size; at += kPiece) {
    ModelBytes(target, model, at, kPiece, expected);
    size_t done = 0;
    while (same && done < expected.size()) {
      const ssize_t got = ::read(fd, piece + done, expected.size() - done);
      same = got > 0;
      if (same) done += static_cast<size_t>(got);
    }
    same = same && expected.compare(0, expected.size(), piece, expected.size()) == 0;
  }
  ::close(fd);
  return same;
}

int32_t RunApplyPatch(const std::string& target, const std::string& patch, int32_t options, bool zipTarget,
                      int32_t& records) {
  Events = EventCheck{};
  Events.options = options;
  Events.zipTarget = zipTarget;
  std::vector<char> targetCopy(target.begin(), target.end());
  std::vector<char> patchCopy(patch.begin(), patch.end());
  targetCopy.push_back('\0');
  patchCopy.push_back('\0');
  const int32_t code = ApplyPatch(targetCopy.data(), patchCopy.data(), options, CheckEvent);
  Require(code == prOk || code == prBadPatch || code == prPatchOpenFailed || code == prZipFailed ||
              code == prBadTarget || code == prBackupFailed || code == prWrongBase || code == prAlreadyPatched ||
              code == prResultMismatch,
          "ApplyPatch returned " + std::to_string(code));
  Require(Events.seen > 0, "no peOpening");
  if (code == prOk) {
    Require(Events.backupSeen == BackupRequested(static_cast<PatchOptions>(options)),
            "peBackup missing from a run that asked for a backup");
    Require(Events.closingSeen == zipTarget, "peClosing missing from a ZIP target's run");
  }
  records = Events.records;
  return code;
}

void RequireOnlyRunFiles(const std::string& targetName, int32_t options) {
  const auto word = static_cast<PatchOptions>(options);
  for (const std::string& name : Names(WorkFolder())) {
    const bool allowed = name == targetName || (LogRequested(word) && name == targetName + ".LOG.TXT") ||
                         (BackupRequested(word) && name == targetName + ".BAK");
    Require(allowed, "file left behind: " + name);
  }
}

namespace {

// Appends the open entry's bytes to `out` until its end; false on a read error.
bool ReadOpenEntry(unzFile archive, std::vector<char>& buffer, Bytes& out) {
  int got;
  while ((got = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()))) != 0) {
    if (got < 0) return false;
    out.append(buffer.data(), static_cast<size_t>(got));
  }
  return true;
}


// Minizip's file functions over bytes in memory: the harnesses hold every archive
// they read, and minizip's own stdio functions cost a seek and a read per header
// field.
struct MemoryFile {
  const Bytes* bytes;
  ZPOS64_T at;
};

voidpf MemoryOpen(voidpf opaque, const void*, int) { return new MemoryFile{static_cast<const Bytes*>(opaque), 0}; }

uLong MemoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  const size_t length = file->bytes->size();
  if (file->at >= length) return 0;
  const size_t count = static_cast<size_t>(std::min<ZPOS64_T>(size, length - file->at));
  std::memcpy(buffer, file->bytes->data() + file->at, count);
  file->at += count;
  return static_cast<uLong>(count);
}

uLong MemoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T MemoryTell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->at; }

long MemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                        : origin == ZLIB_FILEFUNC_SEEK_CUR ? file->at
                                                           : file->bytes->size();
  file->at = base + offset;
  return 0;
}

int MemoryClose(voidpf, voidpf stream) {
  delete static_cast<MemoryFile*>(stream);
  return 0;
}

int MemoryError(voidpf, voidpf) { return 0; }

}  // namespace

namespace {

// Whether the directory record at `at` holds, within its own extra field, the
// ZIP64 block for every size and offset it escapes (0xFFFFFFFF). The reader may
// take them from the bytes after a cut extra field; such an entry is damaged.
// The disk number is left out: nothing reads it.
bool Zip64BlockWhole(const Bytes& archive, uint64_t at) {
  const auto little = [&](uint64_t from, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(archive[from + i]);
    return value;
  };
  // Not found where the directory says (bytes in front of the archive): not judged.
  if (at > archive.size() || archive.size() - at < 46 || archive.compare(at, 4, "PK\1\2") != 0) return true;
  size_t needed = 0;
  for (int field : {24, 20, 42}) needed += little(at + field, 4) == 0xFFFFFFFFu ? 8 : 0;
  if (needed == 0) return true;
  const uint64_t extra = at + 46 + little(at + 28, 2);
  const uint64_t end = std::min<uint64_t>(extra + little(at + 30, 2), archive.size());
  for (uint64_t field = extra; field + 4 <= end; field += 4 + little(field + 2, 2)) {
    if (little(field, 2) == 0x0001) return little(field + 2, 2) >= needed && field + 4 + needed <= end;
  }
  return false;
}

}  // namespace

ArchiveRead ReadArchive(const Bytes& bytes, bool withRaw, size_t maxEntries) {
  ArchiveRead result;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = MemoryOpen;
  functions.zread_file = MemoryRead;
  functions.zwrite_file = MemoryWrite;
  functions.ztell64_file = MemoryTell;
  functions.zseek64_file = MemorySeek;
  functions.zclose_file = MemoryClose;
  functions.zerror_file = MemoryError;
  functions.opaque = const_cast<Bytes*>(&bytes);
  // Minizip wants a name to hand to the open function; the bytes are in `opaque`.
  unzFile archive = unzOpen2_64("memory", &functions);
  if (!archive) return result;
  // The end record's count bounds the walk, as it does for the engine: the first
  // directory record is there to read even when the count says there is none.
  unz_global_info64 global{};
  const bool counted = unzGetGlobalInfo64(archive, &global) == UNZ_OK;
  if (!counted || global.number_entry == 0) {
    result.opened = counted;
    unzClose(archive);
    return result;
  }
  static std::vector<char> buffer(65536);
  int step = unzGoToFirstFile(archive);
  while (step == UNZ_OK && result.entries.size() < maxEntries) {
    EntryRead entry;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, buffer.data(), static_cast<uLong>(buffer.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      break;
    }
    entry.name.assign(buffer.data(), std::min<size_t>(info.size_filename, buffer.size()));
    entry.crc = static_cast<uint32_t>(info.crc);
    entry.method = static_cast<int>(info.compression_method);
    const unsigned long system = info.version >> 8;
    entry.link = (system == 3 || system == 19) && ((info.external_fa >> 16) & 0170000) == 0120000;

    const bool readable = (info.flag & 1) == 0 && (info.compression_method == 0 || info.compression_method == 8) &&
                          Zip64BlockWhole(bytes, unzGetOffset64(archive));
    if (readable && unzOpenCurrentFile(archive) == UNZ_OK) {
      const bool failed = !ReadOpenEntry(archive, buffer, entry.data);
      const bool closed = unzCloseCurrentFile(archive) == UNZ_OK;
      entry.clean = !failed && closed && entry.data.size() == info.uncompressed_size;
      if (!entry.clean) entry.data.clear();
    }
    if (withRaw) {
      int method = 0;
      int level = 0;
      if (unzOpenCurrentFile2(archive, &method, &level, 1) == UNZ_OK) {
        const bool failed = !ReadOpenEntry(archive, buffer, entry.raw);
        unzCloseCurrentFile(archive);
        entry.rawRead = !failed;
      }
    }
    result.entries.push_back(std::move(entry));
    step = unzGoToNextFile(archive);
  }
  result.opened = step == UNZ_END_OF_LIST_OF_FILE;
  unzClose(archive);
  return result;
}

Bytes PatchSource100() {
  Bytes source;
  for (int i = 0; i < 100; ++i) source.push_back(static_cast<char>(i * 7 + 3));
  return source;
}

Bytes PatchNumber(uint64_t n) {
  Bytes out;
  for (;;) {
    const auto low = static_cast<char>(n & 0x7F);
    n >>= 7;
    if (n == 0) return out + static_cast<char>(0x80 | low);
    out += low;
    --n;
  }
}

uint32_t Crc32(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

Bytes LittleEndian32(uint32_t v) {
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::optional<uint64_t> ReadPatchNumber(const Bytes& in, size_t& at) {
  uint64_t value = 0, shift = 1;
  for (int i = 0; i < 10 && at < in.size(); ++i) {
    const auto byte = static_cast<uint8_t>(in[at++]);
    const unsigned __int128 next = static_cast<unsigned __int128>(value) + static_cast<unsigned __int128>(byte & 0x7F) * shift;
    if (next > UINT64_MAX) return std::nullopt;
    value = static_cast<uint64_t>(next);
    if (byte & 0x80) return value;
    if (i == 9 || static_cast<unsigned __int128>(value) + (static_cast<unsigned __int128>(shift) << 7) > UINT64_MAX) {
      return std::nullopt;
    }
    shift <<= 7;
    value += shift;
  }
  return std::nullopt;
}

int RunChecksummedPatch(const uint8_t* data, size_t size, const char* magic, const Bytes& afterSizes,
                        const char* patchName, const PatchModel& model) {
  if (size == 0) return 0;
  ResetFolders();
  const Bytes input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t targetSize = data[0] >> 1;
  const bool whole = data[0] & 1;
  const Bytes source = PatchSource100();
  const std::optional<Bytes> result = whole ? std::nullopt : model(source, targetSize, input);
  Bytes patch = input;
  if (!whole) {
    patch = magic + PatchNumber(source.size()) + PatchNumber(targetSize) + afterSizes + input +
            LittleEndian32(Crc32(source)) + LittleEndian32(result ? Crc32(*result) : 0);
    patch += LittleEndian32(Crc32(patch));
  }
  return RunModelledPatch(source, patch, patchName, OptionsFor(size), whole, result);
}

int RunModelledPatch(const Bytes& source, const Bytes& patch, const char* patchName, int32_t options, bool whole,
                     const std::optional<Bytes>& result) {
  const std::string target = WorkFolder() + "/GAME.BIN";
  const std::string patchPath = InputFolder() + "/" + patchName;
  WriteBytes(target, source);
  WriteBytes(patchPath, patch);
  int32_t records = 0;
  const int32_t code = RunApplyPatch(target, patchPath, options, false, records);
  RequireOnlyRunFiles("GAME.BIN", options);
  if (whole) return 0;
  if (result) {
    // A patch whose result is its source is the right base before it is patched.
    Require(code == prOk, "a sound patch gave code " + std::to_string(code));
    Bytes after;
    Require(ReadBytes(target, after) && after == *result, "the target differs from the model");
  } else {
    Require(code == prBadPatch, "a patch the model refuses gave code " + std::to_string(code));
  }
  return 0;
}

}  // namespace fuzz
