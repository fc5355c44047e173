// Writes the seed corpora of the three fuzz harnesses:
//   varnel_fuzz_seeds FOLDER  ->  FOLDER/plain-patch, FOLDER/zip-patch, FOLDER/zip-target
// Each seed is a small, mostly valid input that reaches one road through the engine
// (run records, growing the target, several entries, stored data, ZIP64 headers
// and the full ZIP64 form with its end records and data descriptors,
// comments and extra fields, folders, names with paths); libFuzzer mutates from there.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace {

using Bytes = std::string;

// Writes the low `bytes` bytes of `value` most significant first, the byte order IPS uses for its
// numbers. For example, Put(out, 0x0A, 3) appends 00 00 0A.
void Put(Bytes& out, unsigned value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An IPS record: a 3-byte offset, a 2-byte length, then the bytes themselves. For example,
// Plain(3, "hello") gives 00 00 03 00 05 followed by "hello".
Bytes Plain(unsigned offset, const Bytes& data) {
  Bytes out;
  Put(out, offset, 3);
  Put(out, static_cast<unsigned>(data.size()), 2);
  return out + data;
}

// A run record: the length field of 0 marks the run, followed by a 2-byte count and the single
// byte to repeat. For example, Run(10, 20, '\xAA') gives 00 00 0A 00 00 00 14 AA.
Bytes Run(unsigned offset, unsigned length, char value) {
  Bytes out;
  Put(out, offset, 3);
  Put(out, 0, 2);
  Put(out, length, 2);
  out.push_back(value);
  return out;
}

Bytes Ips(const Bytes& records) { return "PATCH" + records + "EOF"; }

// The fields are filled positionally by the brace lists in main, so their order (name, data,
// method, extra, comment, zip64) is part of how the seeds are written.
struct Entry {
  std::string name;
  Bytes data;
  int method = 8;  // 0 stored, 8 deflated
  Bytes extra;     // central extra field
  std::string comment;
  bool zip64 = false;
};

// Builds the archive in a file with minizip's writer and returns its bytes.
Bytes Zip(const std::string& scratch, const std::vector<Entry>& entries, const char* comment = nullptr) {
  // APPEND_STATUS_CREATE starts a new file at `scratch`. Every call reuses the same path, so each
  // archive replaces the one before it.
  zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const Entry& e : entries) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    // A fixed timestamp keeps the seed bytes the same from one run to the next.
    info.dosDate = 0x58A2632B;
    // Level 9 is used for deflated entries and 0 for stored ones. A nonzero last argument asks the
    // writer for ZIP64 headers on that entry.
    const bool ok =
        zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, e.extra.empty() ? nullptr : e.extra.data(),
                              static_cast<uInt>(e.extra.size()), e.comment.empty() ? nullptr : e.comment.c_str(),
                              e.method, e.method ? 9 : 0, e.zip64 ? 1 : 0) == ZIP_OK &&
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK &&
        zipCloseFileInZip(zip) == ZIP_OK;
    if (!ok) throw std::runtime_error("cannot add " + e.name);
  }
  // The central directory and the archive comment are written only on close, so the file is read
  // back after this point.
  if (zipClose(zip, comment) != ZIP_OK) throw std::runtime_error("zipClose failed");
  std::ifstream in(scratch, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian counterpart of Put, the byte order of every ZIP header field.
void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An archive in the full 64-bit form that `zip -fz` and streaming archivers write:
// every size and offset field of the 32-bit headers set to 0xFFFFFFFF with the real
// values in ZIP64 extra blocks, then the ZIP64 end record, its locator and an end
// record whose counts and offsets say "see the ZIP64 record". Entries are stored.
Bytes Zip64Form(const std::vector<Entry>& entries, bool descriptor = false) {
  // Local headers and data go into `out`, while central directory entries collect in `central` and
  // are appended once all entries are written.
  Bytes out, central;
  for (const Entry& e : entries) {
    // The local header's offset, which the central ZIP64 extra block records because the 32-bit
    // field holds 0xFFFFFFFF.
    const uint64_t offset = out.size();
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                     static_cast<uInt>(e.data.size())));
    // Flag bit 3 means the CRC and sizes follow the data in a descriptor, so the local header and
    // its extra block carry zeros instead.
    const uint16_t flag = descriptor ? 8 : 0;
    Bytes localExtra;
    // ZIP64 extra block with tag 1 and 16 data bytes: the uncompressed size, then the compressed
    // size. Both are the data's size because the entry is stored.
    PutLittle(localExtra, 0x0001, 2);
    PutLittle(localExtra, 16, 2);
    PutLittle(localExtra, descriptor ? 0 : e.data.size(), 8);
    PutLittle(localExtra, descriptor ? 0 : e.data.size(), 8);
    PutLittle(out, 0x04034b50, 4);
    // Version 45, the lowest that allows ZIP64 fields.
    PutLittle(out, 45, 2);
    PutLittle(out, flag, 2);
    PutLittle(out, 0, 2);           // stored
    PutLittle(out, 0x58A2632B, 4);  // time and date
    PutLittle(out, descriptor ? 0 : crc, 4);
    PutLittle(out, 0xFFFFFFFF, 4);
    PutLittle(out, 0xFFFFFFFF, 4);
    PutLittle(out, e.name.size(), 2);
    PutLittle(out, localExtra.size(), 2);
    out += e.name + localExtra + e.data;
    // The descriptor's sizes are 8 bytes wide because the entry uses ZIP64.
    if (descriptor) {
      PutLittle(out, 0x08074b50, 4);
      PutLittle(out, crc, 4);
      PutLittle(out, e.data.size(), 8);
      PutLittle(out, e.data.size(), 8);
    }
    // The central block holds 24 bytes (two sizes plus the local header offset) because the
    // central record's size and offset fields are all 0xFFFFFFFF.
    Bytes centralExtra;
    PutLittle(centralExtra, 0x0001, 2);
    PutLittle(centralExtra, 24, 2);
    PutLittle(centralExtra, e.data.size(), 8);
    PutLittle(centralExtra, e.data.size(), 8);
    PutLittle(centralExtra, offset, 8);
    PutLittle(central, 0x02014b50, 4);
    // High byte 3 marks Unix as the host, which makes the external attributes below a file mode.
    PutLittle(central, 0x031E, 2);  // made by Unix
    PutLittle(central, 45, 2);
    PutLittle(central, flag, 2);
    PutLittle(central, 0, 2);
    PutLittle(central, 0x58A2632B, 4);
    PutLittle(central, crc, 4);
    PutLittle(central, 0xFFFFFFFF, 4);
    PutLittle(central, 0xFFFFFFFF, 4);
    PutLittle(central, e.name.size(), 2);
    PutLittle(central, centralExtra.size(), 2);
    PutLittle(central, 0, 2);  // comment
    PutLittle(central, 0, 2);  // disk
    PutLittle(central, 0, 2);  // internal attributes
    // The upper 16 bits hold the mode of a regular file with permissions 0644.
    PutLittle(central, 0x81A40000, 4);  // mode 0644
    PutLittle(central, 0xFFFFFFFF, 4);
    central += e.name + centralExtra;
  }
  const uint64_t directory = out.size();
  out += central;
  const uint64_t end64 = out.size();
  PutLittle(out, 0x06064b50, 4);
  // The record's size without its first 12 bytes (signature and this field): 56 - 12 = 44.
  PutLittle(out, 44, 8);
  PutLittle(out, 45, 2);
  PutLittle(out, 45, 2);
  // Both disk numbers are 0, for a single-disk archive.
  PutLittle(out, 0, 4);
  PutLittle(out, 0, 4);
  PutLittle(out, entries.size(), 8);
  PutLittle(out, entries.size(), 8);
  PutLittle(out, central.size(), 8);
  PutLittle(out, directory, 8);
  // The ZIP64 locator: the disk holding the ZIP64 end record, that record's offset, and 1 disk in
  // total.
  PutLittle(out, 0x07064b50, 4);
  PutLittle(out, 0, 4);
  PutLittle(out, end64, 8);
  PutLittle(out, 1, 4);
  // The classic end record, with each count and offset set to its maximum so readers use the ZIP64
  // record instead. The final 0 is the comment length.
  PutLittle(out, 0x06054b50, 4);
  PutLittle(out, 0, 4);
  PutLittle(out, 0xFFFF, 2);
  PutLittle(out, 0xFFFF, 2);
  PutLittle(out, 0xFFFFFFFF, 4);
  PutLittle(out, 0xFFFFFFFF, 4);
  PutLittle(out, 0, 2);
  return out;
}

// Creates the folder if needed and truncates any existing seed of the same name. A failed write
// throws, which makes main return 1.
void Save(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// Byte i is i * step + i / 7, truncated to 8 bits. For step 5, byte 7 is 35 + 1 = 36. The i / 7
// term keeps the bytes from cycling with a period of 256 / step.
Bytes Pattern(size_t size, int step) {
  Bytes out;
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i * step + i / 7));
  return out;
}

}  // namespace

// Exits with 2 on bad usage and 1 when any seed cannot be built or written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string scratch = (root / "scratch.zip").string();
  try {
    // A patch with a plain record at offset 0 followed by a 20-byte run at offset 10, shared by
    // many of the archive seeds.
    const Bytes small = Ips(Plain(0, "VARNEL") + Run(10, 20, '\xAA'));
    // The later entries are malformed on purpose. cut-in-record keeps the 5 header bytes and only
    // 3 of the 6 data bytes. cut-in-run drops the run's value byte (7 of 8 bytes). no-eof lacks
    // the end marker, and short is shorter than the header.
    const Bytes patches[][2] = {
        {"empty.ips", Ips("")},
        {"plain.ips", Ips(Plain(3, "hello") + Plain(90, "world"))},
        {"run.ips", Ips(Run(0, 50, 'x') + Run(60, 1, 'y'))},
        {"run-of-zero.ips", Ips(Run(20, 0, 'z'))},
        {"grow.ips", Ips(Plain(150, "past the end") + Run(300, 40, '\x01'))},
        {"far.ips", Ips(Plain(0x010000, "far"))},
        {"long-record.ips", Ips(Plain(4, Pattern(700, 3)))},
        {"mixed.ips", small},
        {"trailing.ips", small + "trailing bytes after the end marker"},
        {"no-eof.ips", "PATCH" + Plain(1, "abc")},
        {"cut-in-record.ips", "PATCH" + Plain(1, "abcdef").substr(0, 8)},
        {"cut-in-run.ips", "PATCH" + Run(1, 9, 'q').substr(0, 7)},
        {"bad-header.ips", "PATCX" + Plain(0, "a") + "EOF"},
        {"short.ips", "PATC"},
        {"near-eof-offset.ips", Ips(Plain(0x454F45, "e") + Plain(0x454F47, "g"))},
    };
    for (const auto& [name, bytes] : patches) Save(root / "plain-patch", name, bytes);

    // Used as the central extra field of entries that exercise extra-field handling.
    const Bytes extra = Bytes("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    // These seeds cover the entry choice: a lowercase name, a patch after another file, two
    // patches, no patch-like name at all, a folder before the patch, and a bad header under a
    // patch name.
    const std::vector<std::pair<std::string, std::vector<Entry>>> patchArchives = {
        {"deflated.zip", {{"HACK.IPS", small}}},
        {"stored.zip", {{"hack.ips", small, 0}}},
        {"readme-first.zip", {{"README.TXT", "Read me.\n"}, {"HACK.IPS", small}}},
        {"two-patches.zip", {{"A.IPS", small}, {"B.IPS", Ips(Plain(1, "b"))}}},
        {"no-ips-name.zip", {{"notes.txt", "x"}, {"patch.bin", small}}},
        {"with-extra.zip", {{"HACK.IPS", small, 8, extra, "entry comment"}}},
        {"zip64.zip", {{"HACK.IPS", small, 8, {}, {}, true}}},
        {"folder.zip", {{"dir/", ""}, {"dir/HACK.IPS", Ips(Run(0, 99, 'r'))}}},
        {"not-a-patch.zip", {{"HACK.IPS", "PATCX but not a patch"}}},
    };
    for (const auto& [name, entries] : patchArchives) Save(root / "zip-patch", name, Zip(scratch, entries));
    // Archive comments and the empty archive go through the same writer but need arguments the
    // table does not carry.
    Save(root / "zip-patch", "commented.zip", Zip(scratch, {{"HACK.IPS", small}}, "archive comment"));
    Save(root / "zip-patch", "empty.zip", Zip(scratch, {}));
    // Hand-built archives in the full 64-bit form, the second using data descriptors.
    Save(root / "zip-patch", "zip64-form.zip", Zip64Form({{"README.TXT", "Read me.\n"}, {"HACK.IPS", small}}));
    Save(root / "zip-patch", "zip64-streamed.zip", Zip64Form({{"HACK.IPS", small}}, true));

    // A 300-byte target, large enough to hold the fixed patch's records.
    const Bytes game = Pattern(300, 5);
    // folder-first and folder-name put a folder entry before or after the file, and empty-entry
    // has a first entry with no data.
    const std::vector<std::pair<std::string, std::vector<Entry>>> targetArchives = {
        {"deflated.zip", {{"GAME.BIN", game}}},
        {"stored.zip", {{"game.bin", game, 0}}},
        {"two-entries.zip", {{"GAME.BIN", game}, {"README.TXT", "Read me.\n", 0, extra, "note"}}},
        {"three-entries.zip", {{"a.txt", "first"}, {"b.bin", game}, {"c.bin", Pattern(50, 1), 0}}},
        {"folder-name.zip", {{"roms/game.bin", game}, {"roms/", ""}}},
        {"folder-first.zip", {{"roms/", ""}, {"roms/game.bin", game}}},
        {"zip64.zip", {{"GAME.BIN", game, 8, {}, {}, true}, {"second.bin", game, 0, {}, {}, true}}},
        {"empty-entry.zip", {{"EMPTY.BIN", ""}, {"x", "y"}}},
    };
    for (const auto& [name, entries] : targetArchives) Save(root / "zip-target", name, Zip(scratch, entries));
    Save(root / "zip-target", "commented.zip", Zip(scratch, {{"GAME.BIN", game}}, "archive comment"));
    Save(root / "zip-target", "empty.zip", Zip(scratch, {}));
    Save(root / "zip-target", "zip64-form.zip", Zip64Form({{"GAME.BIN", game}, {"notes.txt", "notes"}}));
    Save(root / "zip-target", "zip64-streamed.zip", Zip64Form({{"roms/", ""}, {"roms/GAME.BIN", game}}, true));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  // The scratch archive is removed only after every seed was written. After an exception it stays
  // in place.
  std::filesystem::remove(scratch);
  return 0;
}
