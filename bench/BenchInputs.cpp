// Input generation for the benchmarks.
#include "BenchInputs.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace bench {

namespace {

// An offset whose three bytes spell "EOF" would end the patch early.
constexpr uint32_t kEofOffset = 0x454F46;

// Appends the low `bytes` bytes of `value`, most significant first, and drops any higher bits; for
// example, 0x012345 with 3 bytes appends 0x01, 0x23, 0x45.
void PutBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads `bytes` bytes starting at `at` as a big-endian number. The caller must keep at + bytes
// within the string.
uint32_t GetBigEndian(const std::string& in, size_t at, int bytes) {
  uint32_t value = 0;
  // The cast to unsigned char stops bytes of 0x80 and above from sign-extending into the higher
  // bits of `value`.
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  return value;
}

}  // namespace

std::string Noise(Random& random, size_t size) {
  std::string bytes(size, '\0');
  // Each 64-bit draw fills eight bytes. The last step copies only what is left, so size 13 uses
  // all of the first word and 5 bytes of the second.
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random.Next();
    std::memcpy(&bytes[i], &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// Each call advances the state by one fixed increment, then scrambles a copy with two
// xor-shift-multiply rounds and a final xor-shift. The output therefore depends only on the seed
// and how many draws came before. Every generator here shares one Random, so an extra draw
// anywhere changes every input made after it.
uint64_t Random::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

std::vector<Record> RandomRecords(Random& random, size_t count, uint32_t limit) {
  std::vector<Record> records;
  records.reserve(count);
  // The loop stops only when `count` records are kept. A rejected offset costs another draw, not a
  // record.
  while (records.size() < count) {
    Record r{};
    r.offset = random.Below(limit);
    // An IPS reader would take these three offset bytes for its end marker, so such an offset is
    // drawn again.
    if (r.offset == kEofOffset) continue;
    // One draw in ten (Below(10) == 0) makes a run record.
    r.run = random.Below(10) == 0;
    if (r.run) {
      r.length = 1 + random.Below(256);
      r.value = static_cast<uint8_t>(random.Next());
    } else {
      // Plain lengths start at 1, because a size field of zero marks a run in BuildIps and
      // ParseIps.
      r.length = 1 + random.Below(64);
      r.data = Noise(random, r.length);
    }
    records.push_back(std::move(r));
  }
  return records;
}

// Offsets step by `recordSize` and the last record takes what remains. For example, size 10 with
// recordSize 4 gives lengths 4, 4 and 2 at offsets 0, 4 and 8.
std::vector<Record> CoveringRecords(Random& random, size_t size, uint32_t recordSize) {
  std::vector<Record> records;
  for (size_t offset = 0; offset < size; offset += recordSize) {
    Record r{};
    r.offset = static_cast<uint32_t>(offset);
    r.length = static_cast<uint32_t>(std::min<size_t>(recordSize, size - offset));
    r.data = Noise(random, r.length);
    records.push_back(std::move(r));
  }
  return records;
}

// A plain record is written as a 3-byte offset, a 2-byte length and its bytes. A run is written as
// a 3-byte offset, a zero length, a 2-byte count and the value. For example, 300 copies of 0xAA at
// 0x10 become 00 00 10 00 00 01 2C AA.
std::string BuildIps(const std::vector<Record>& records) {
  std::string patch = "PATCH";
  for (const Record& r : records) {
    // Only the low three bytes of the offset are written, so offsets must stay below 2^24 to come
    // back unchanged from ParseIps.
    PutBigEndian(patch, r.offset, 3);
    if (r.run) {
      PutBigEndian(patch, 0, 2);
      PutBigEndian(patch, r.length, 2);
      patch.push_back(static_cast<char>(r.value));
    } else {
      PutBigEndian(patch, r.length, 2);
      patch += r.data;
    }
  }
  return patch + "EOF";
}

std::vector<Record> ParseIps(const std::string& patch) {
  std::vector<Record> records;
  // Parsing starts at 5 to skip the "PATCH" header. It stops at the "EOF" marker or when fewer
  // than three bytes remain.
  size_t at = 5;
  while (at + 3 <= patch.size() && patch.compare(at, 3, "EOF") != 0) {
    Record r{};
    r.offset = GetBigEndian(patch, at, 3);
    const uint32_t size = GetBigEndian(patch, at + 3, 2);
    at += 5;
    // A zero size field marks a run: a 2-byte count and one value byte follow, three bytes in all.
    if (size == 0) {
      r.run = true;
      r.length = GetBigEndian(patch, at, 2);
      r.value = static_cast<uint8_t>(patch[at + 2]);
      at += 3;
    } else {
      r.length = size;
      r.data = patch.substr(at, size);
      at += size;
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::string RomLike(Random& random, size_t size) {
  std::string rom;
  rom.reserve(size);
  while (rom.size() < size) {
    // Each stretch is 512 to 8703 bytes, cut to what remains so the result has exactly `size`
    // bytes. One draw of 0 to 9 then picks its kind: three in ten noise, three tiles, two text,
    // two padding.
    const size_t stretch = std::min<size_t>(size - rom.size(), 512 + random.Below(8192));
    switch (random.Below(10)) {
      case 0: case 1: case 2:  // code and packed data: hardly compressible
        rom += Noise(random, stretch);
        break;
      case 3: case 4: case 5: {  // graphics: 32-byte tiles repeated, now and then altered
        std::string tile = Noise(random, 32);
        for (size_t i = 0; i < stretch; ++i) {
          // At each tile boundary there is one chance in four that one random byte of the tile is
          // overwritten. Every later repeat in the stretch carries that change.
          if (i % 32 == 0 && random.Below(4) == 0) tile[random.Below(32)] = static_cast<char>(random.Next());
          rom.push_back(tile[i % 32]);
        }
        break;
      }
      case 6: case 7: {  // text and tables from a small alphabet
        static const char kAlphabet[] = "ETAOINSHRDLU etaoinshrdlu.,0123";
        // sizeof counts the terminating NUL, so the -1 keeps it out of the draws.
        for (size_t i = 0; i < stretch; ++i) rom.push_back(kAlphabet[random.Below(sizeof kAlphabet - 1)]);
        break;
      }
      default:  // padding
        rom.append(stretch, random.Below(2) ? '\xFF' : '\0');
        break;
    }
  }
  return rom;
}

bool WriteNoiseFile(const std::string& path, Random& random, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  // Data is produced and written 1 MiB at a time, and the loop stops at the first short write.
  for (size_t done = 0; ok && done < size; done += kMiB) {
    const std::string block = Noise(random, std::min(kMiB, size - done));
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  // The file is closed even after a failed write. An error at close, where buffered data is
  // flushed, also counts as failure.
  return std::fclose(out) == 0 && ok;
}

// Writes `data` bytes at 0 and `data` bytes at size - data, seeking over the gap. The file ends at
// `size` because the second block ends there. For example, size 100 MiB and data 1 MiB give noise
// in [0, 1 MiB) and [99 MiB, 100 MiB).
bool WriteSparseFile(const std::string& path, Random& random, size_t size, size_t data) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (size_t start : {size_t{0}, size - data}) {
    // `ok &&` keeps the second seek from running after an earlier failure.
    ok = ok && std::fseek(out, static_cast<long>(start), SEEK_SET) == 0;
    for (size_t done = 0; ok && done < data; done += kMiB) {
      const std::string block = Noise(random, std::min(kMiB, data - done));
      ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    }
  }
  return std::fclose(out) == 0 && ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  // `bytes` is cleared first. After a read error it holds only what was read before the error.
  bytes.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  // fread returning 0 means end of file or an error, and ferror tells which. A failure at close is
  // not reported.
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

// Creates a new archive holding one entry with zeroed file info, deflated at `level`. The data is
// fed in 1 MiB parts because zipWriteInFileInZip takes an unsigned length.
bool WriteZipEntry(const std::string& path, const std::string& entryName, const std::string& data, int level) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  bool ok = zipOpenNewFileInZip64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                                  0) == ZIP_OK;
  for (size_t at = 0; ok && at < data.size(); at += kMiB) {
    const unsigned part = static_cast<unsigned>(std::min(kMiB, data.size() - at));
    ok = zipWriteInFileInZip(zip, data.data() + at, part) == ZIP_OK;
  }
  // The entry and then the archive are closed even after a failed write. `ok` keeps the earliest
  // failure.
  ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool ReadRawEntry(const std::string& path, std::string& deflated, uint64_t& inflatedSize) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return false;
  unz_file_info64 info;
  int method = 0, level = 0;
  bool ok = unzGoToFirstFile(zip) == UNZ_OK &&
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
            unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
  if (ok) {
    deflated.assign(info.compressed_size, '\0');
    ok = unzReadCurrentFile(zip, deflated.data(), static_cast<unsigned>(deflated.size())) ==
         static_cast<int>(deflated.size());
    unzCloseCurrentFile(zip);
    inflatedSize = info.uncompressed_size;
  }
  unzClose(zip);
  return ok;
}

}  // namespace bench
