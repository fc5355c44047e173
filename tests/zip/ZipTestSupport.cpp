/*
 * Reads and edits the raw bytes of ZIP archives for tests, and builds archives either through
 * minizip or header by header. Layout walks from the end record, or from the ZIP64 locator,
 * through the central directory to find where each entry's central header, local header and data
 * begin; GetField, SetField and Facts read or write fixed header offsets through it.
 * WriteZip64Layout places each piece's local header at a chosen offset and writes data only where
 * it is given. Also lists stored entries and folder trees, changes the current folder for a scope,
 * and passes patch events to a hook during one ApplyWithHook call.
 */
#include "ZipTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "ZipForge.h"

namespace fs = std::filesystem;

namespace ziptest {

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;

// Reads `size` bytes at `at` as a little-endian number, starting from the highest byte: bytes 50
// 4b 05 06 give 0x06054b50. Throws rather than read past the end.
uint32_t Little(const Bytes& b, size_t at, int size) {
  if (at + size > b.size()) throw std::runtime_error("archive header runs past the end");
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(b[at + i]);
  return value;
}

// Lowest byte first, the inverse of Little: 0x1234 with size 2 gives 34 12.
Bytes LittleBytes(uint32_t value, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Offsets and widths of a field; -1 where the header does not hold it.
struct FieldPlace {
  // Offsets count from the start of the local or central header; size is in bytes.
  int local, central, size;
};

// For example, the CRC sits 14 bytes into the local header and 16 into the central one, 4 bytes
// wide.
FieldPlace PlaceOf(ZipField field) {
  switch (field) {
    case ZipField::Flag: return {6, 8, 2};
    case ZipField::Method: return {8, 10, 2};
    case ZipField::Crc: return {14, 16, 4};
    case ZipField::CompressedSize: return {18, 20, 4};
    case ZipField::UncompressedSize: return {22, 24, 4};
    case ZipField::LocalSignature: return {0, -1, 4};
    case ZipField::CentralSignature: return {-1, 0, 4};
    case ZipField::InternalAttributes: return {-1, 36, 2};
    case ZipField::ExternalAttributes: return {-1, 38, 4};
  }
  // Reached only for a value outside the listed cases, since each listed case returns.
  throw std::logic_error("unknown field");
}

}  // namespace

std::vector<RawEntry> Layout(const Bytes& archive) {
  // The end record is the last 22 bytes when the archive has no comment; search
  // back so that archives with one are read as well.
  if (archive.size() < 22) throw std::runtime_error("no end record");
  // Steps back one byte at a time until the end signature is found, and throws once offset 0 has
  // been tried.
  size_t end = archive.size() - 22;
  while (Little(archive, end, 4) != kEndSignature) {
    if (end == 0) throw std::runtime_error("no end record");
    --end;
  }
  // Entry count at +10 and directory offset at +16 of the end record.
  size_t count = Little(archive, end + 10, 2);
  size_t at = Little(archive, end + 16, 4);
  // ZIP64 archives (zip -fz) may keep both in the ZIP64 end record, which the
  // locator just before the end record points to.
  if ((count == 0xFFFF || at == 0xFFFFFFFFu) && end >= 20 && Little(archive, end - 20, 4) == 0x07064b50) {
    // The locator holds the ZIP64 end record's offset at its byte 8; that record holds the entry
    // count at +32 and the directory offset at +48. Only the low 4 bytes of each of these 8-byte
    // fields are read.
    const size_t record = Little(archive, end - 12, 4);
    count = Little(archive, record + 32, 4);
    at = Little(archive, record + 48, 4);
  }
  std::vector<RawEntry> entries;
  // Each central record is 46 fixed bytes plus its name, extra and comment, with their lengths at
  // +28, +30 and +32. Its compressed size is at +20 and its local header offset at +42.
  for (size_t i = 0; i < count; ++i) {
    if (Little(archive, at, 4) != kCentralSignature) throw std::runtime_error("bad central record");
    RawEntry e;
    e.central = at;
    e.compressedSize = Little(archive, at + 20, 4);
    e.local = Little(archive, at + 42, 4);
    // Data follows the 30-byte local header and that header's own name and extra fields, which may
    // differ from the central ones: with the local header at 0, an 8-byte name and no extra, data
    // starts at 38.
    e.data = e.local + 30 + Little(archive, e.local + 26, 2) + Little(archive, e.local + 28, 2);
    entries.push_back(e);
    at += 46 + Little(archive, at + 28, 2) + Little(archive, at + 30, 2) + Little(archive, at + 32, 2);
  }
  return entries;
}

// When a field is in both headers the central copy is read. Only LocalSignature comes from the
// local header.
uint32_t GetField(const Bytes& archive, size_t entry, ZipField field) {
  const RawEntry e = Layout(archive).at(entry);
  const FieldPlace place = PlaceOf(field);
  return place.central >= 0 ? Little(archive, e.central + place.central, place.size)
                            : Little(archive, e.local + place.local, place.size);
}

// Writes every header that holds the field, so the local and central copies agree. The layout is
// read again from the file on each call.
void SetField(const std::string& path, size_t entry, ZipField field, uint32_t value) {
  const RawEntry e = Layout(testfiles::ReadFile(path)).at(entry);
  const FieldPlace place = PlaceOf(field);
  if (place.local >= 0) Overwrite(path, e.local + place.local, LittleBytes(value, place.size));
  if (place.central >= 0) Overwrite(path, e.central + place.central, LittleBytes(value, place.size));
}

// Opened for reading and writing so that the rest of the file is kept. A missing file or a failed
// write throws.
void Overwrite(const std::string& path, size_t offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot overwrite " + path);
}

void Truncate(const std::string& path, size_t size) { fs::resize_file(path, size); }

// Every value comes from the central header except the local extra field; data is the compressed
// size's worth of bytes from the data start.
StoredFacts Facts(const Bytes& archive, size_t entry) {
  const RawEntry e = Layout(archive).at(entry);
  const size_t c = e.central;
  const size_t nameLength = Little(archive, c + 28, 2);
  const size_t extraLength = Little(archive, c + 30, 2);
  const size_t commentLength = Little(archive, c + 32, 2);
  const size_t localNameLength = Little(archive, e.local + 26, 2);
  const size_t localExtraLength = Little(archive, e.local + 28, 2);
  StoredFacts f;
  f.name = archive.substr(c + 46, nameLength);
  f.flag = Little(archive, c + 8, 2);
  f.method = Little(archive, c + 10, 2);
  f.dosDate = Little(archive, c + 12, 4);
  f.crc = Little(archive, c + 16, 4);
  f.compressedSize = Little(archive, c + 20, 4);
  f.uncompressedSize = Little(archive, c + 24, 4);
  f.internalAttributes = Little(archive, c + 36, 2);
  f.externalAttributes = Little(archive, c + 38, 4);
  f.centralExtra = archive.substr(c + 46 + nameLength, extraLength);
  f.comment = archive.substr(c + 46 + nameLength + extraLength, commentLength);
  f.localExtra = archive.substr(e.local + 30 + localNameLength, localExtraLength);
  f.data = archive.substr(e.data, e.compressedSize);
  return f;
}

// Used by gtest when printing a StoredFacts: flag, date and CRC in hex, the rest in decimal.
void PrintTo(const StoredFacts& f, std::ostream* os) {
  *os << std::hex << "{name \"" << f.name << "\", flag 0x" << f.flag << ", method " << std::dec << f.method
      << std::hex << ", dosDate 0x" << f.dosDate << ", crc 0x" << f.crc << std::dec << ", sizes "
      << f.compressedSize << "/" << f.uncompressedSize << ", attributes " << f.internalAttributes << "/"
      << f.externalAttributes << ", extra " << f.centralExtra.size() << " bytes, comment \"" << f.comment
      << "\", local extra " << f.localExtra.size() << " bytes, data " << f.data.size() << " bytes}";
}

// The last argument of zipOpenNewFileInZip64 asks for ZIP64 headers. After the first failure `ok`
// skips the later calls, yet zipClose still runs before the throw.
void WriteZip64(const std::string& path, const std::vector<testfiles::ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  bool ok = true;
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.dosDate;
    ok = ok &&
         zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method,
                               e.method ? e.level : 0, 1) == ZIP_OK &&
         zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  if (zipClose(zip, nullptr) != ZIP_OK || !ok) throw std::runtime_error("writing " + path + " failed");
}

// Binary method: `power` is the CRC of `length` zeros, doubled each round, and is merged in for
// each set bit of size. For 5 (binary 101): bit 0 adds one zero, bit 2 adds four, giving the CRC
// of five zeros.
uint32_t ZerosCrc(uint64_t size) {
  // z_off_t has 64 bits on Linux; on Windows, 32, enough for the small sizes
  // the tests built there use.
  const Bytef zero = 0;
  uLong crc = crc32(0, nullptr, 0);
  uLong power = crc32(0, &zero, 1);  // of 2^k zeros
  for (uint64_t length = 1; size; size >>= 1, power = crc32_combine(power, power, static_cast<z_off_t>(length)),
                length *= 2) {
    if (size & 1) crc = crc32_combine(crc, power, static_cast<z_off_t>(length));
  }
  return static_cast<uint32_t>(crc);
}

// Pieces without data leave their bytes unwritten, so only headers and given data land in the
// file. `end` tracks the furthest byte any piece reaches, and the directory and end records are
// written there.
void WriteZip64Layout(const std::string& path, const std::vector<Zip64Piece>& pieces) {
  using forge::Put16, forge::Put32, forge::Put64;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto writeAt = [&out](uint64_t at, const Bytes& b) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
  };
  Bytes directory;
  uint64_t end = 0;
  for (const Zip64Piece& p : pieces) {
    const uint32_t crc = p.data.empty() ? ZerosCrc(p.size) : forge::Crc32(p.data);
    // A size of 0xFFFFFFFF or more, or forceZip64, moves both sizes into a ZIP64 extra block (id
    // 1, 16 bytes) and puts 0xFFFFFFFF in the header fields; an offset of that size or more does
    // the same for the offset.
    const bool bigSize = p.size >= 0xFFFFFFFFu || p.forceZip64, bigOffset = p.at >= 0xFFFFFFFFu || p.forceZip64;
    Bytes sizes;
    if (bigSize) {
      Put64(sizes, p.size);
      Put64(sizes, p.size);
    }
    // Version 4.5 (ZIP64), stored, a fixed date.
    Bytes local;
    Put32(local, 0x04034b50); Put16(local, 45); Put16(local, 0); Put16(local, 0); Put32(local, 0x5A6B1234);
    Put32(local, crc); Put32(local, bigSize ? 0xFFFFFFFFu : p.size); Put32(local, bigSize ? 0xFFFFFFFFu : p.size);
    Put16(local, p.name.size()); Put16(local, bigSize ? 20 : 0);
    local += p.name;
    if (bigSize) { Put16(local, 1); Put16(local, 16); local += sizes; }
    writeAt(p.at, local);
    if (!p.data.empty()) writeAt(p.at + local.size(), p.data);
    end = std::max(end, p.at + local.size() + p.size);
    Bytes extra = sizes;
    // `misplaced` shifts the offset recorded in the central extra away from where the local header
    // really is.
    if (bigOffset) Put64(extra, p.at + static_cast<uint64_t>(p.misplaced));
    // A positive cut drops bytes from the end of the central extra; with both big sizes and a big
    // offset, a cut of 8 leaves only the two sizes. A negative cut leaves the block out.
    if (p.cut > 0) extra.resize(extra.size() - static_cast<size_t>(p.cut));
    const bool block = (bigSize || bigOffset) && p.cut >= 0;
    // Made by Unix (3), mode 0644 regular file.
    Put32(directory, 0x02014b50); Put16(directory, 0x032D); Put16(directory, 45); Put16(directory, 0);
    Put16(directory, 0); Put32(directory, 0x5A6B1234); Put32(directory, crc);
    Put32(directory, bigSize ? 0xFFFFFFFFu : p.size); Put32(directory, bigSize ? 0xFFFFFFFFu : p.size);
    // The extra length counts the 4-byte block id and length as well as the block itself.
    Put16(directory, p.name.size()); Put16(directory, block ? 4 + extra.size() : 0); Put16(directory, 0);
    Put16(directory, 0); Put16(directory, 0); Put32(directory, 0x81A40000u);
    Put32(directory, bigOffset ? 0xFFFFFFFFu : p.at);
    directory += p.name;
    if (block) { Put16(directory, 1); Put16(directory, extra.size()); directory += extra; }
  }
  Bytes tail = directory;
  // The directory goes at `end`, so the ZIP64 end record follows it.
  const uint64_t record = end + directory.size();
  Put32(tail, 0x06064b50); Put64(tail, 44); Put16(tail, 45); Put16(tail, 45); Put32(tail, 0); Put32(tail, 0);
  Put64(tail, pieces.size()); Put64(tail, pieces.size()); Put64(tail, directory.size()); Put64(tail, end);
  Put32(tail, 0x07064b50); Put32(tail, 0); Put64(tail, record); Put32(tail, 1);
  Put32(tail, 0x06054b50); Put16(tail, 0); Put16(tail, 0); Put16(tail, pieces.size()); Put16(tail, pieces.size());
  // A directory offset of 0xFFFFFFFF sends readers to the ZIP64 end record for the real offset.
  Put32(tail, directory.size()); Put32(tail, 0xFFFFFFFFu); Put16(tail, 0);
  writeAt(end, tail);
  out.close();
  if (!out) throw std::runtime_error("writing " + path + " failed");
}

void PrintTo(const StoredEntry& e, std::ostream* os) {
  *os << e.name << ", " << e.size << " bytes, CRC " << std::hex << e.crc << std::dec;
}

// An expected entry built from content, for comparing with what StoredEntries reads back.
StoredEntry StoredOf(const std::string& name, const Bytes& content) {
  return {name, content.size(), forge::Crc32(content)};
}

// Empty when minizip cannot open the archive; the listing stops at the first entry whose details
// cannot be read.
std::vector<StoredEntry> StoredEntries(const std::string& path) {
  std::vector<StoredEntry> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[256];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    entries.push_back({name, info.uncompressed_size, static_cast<uint32_t>(info.crc)});
  }
  unzClose(zip);
  return entries;
}

// Paths relative to root, sorted so that listings compare by value; folders end in "/", links to
// folders do not.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string MakeFolder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

// Remembers the current folder before changing it, so the destructor can return there.
CurrentFolder::CurrentFolder(const std::string& path) : previous_(fs::current_path().string()) {
  fs::current_path(path);
}

CurrentFolder::~CurrentFolder() {
  std::error_code ignored;
  // Errors are ignored because a destructor must not throw.
  fs::current_path(previous_, ignored);
}

namespace {

// The callback is a plain function without captures, so the hook reaches it through this pointer,
// which is set only while ApplyWithHook runs.
const EventHook* CurrentHook;

void RecordAndHook(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  testfiles::RecordEvent(offset, size, number, kind);
  // Every event is recorded; the hook is called too when one is set and holds a target.
  if (CurrentHook && *CurrentHook) (*CurrentHook)({offset, size, number, kind});
}

}  // namespace

int32_t ApplyWithHook(const std::string& target, const std::string& patch, int32_t options,
                      const EventHook& hook) {
  CurrentHook = &hook;
  const int32_t result = testfiles::ApplyWithCallback(target, patch, options, RecordAndHook);
  CurrentHook = nullptr;
  return result;
}

}  // namespace ziptest
