// The benchmark inputs, made at run time from a fixed seed so that every run of
// every machine patches the same bytes: targets, IPS patches and ZIP archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr uint64_t kSeed = 0x5641524E454C3230;  // "VARNEL20"
constexpr size_t kMiB = 1024 * 1024;

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

struct Record {
  uint32_t offset;
  uint32_t length;
  bool run;       // a run record: `length` copies of `value`
  uint8_t value;
  std::string data;  // a plain record's bytes
};

// The first workload's records: 90 % plain of 1 to 64 bytes, 10 % runs of 1 to
// 256, at offsets below `limit`.
std::vector<Record> RandomRecords(Random& random, size_t count, uint32_t limit);

// Consecutive plain records of `recordSize` bytes covering [0, size).
std::vector<Record> CoveringRecords(Random& random, size_t size, uint32_t recordSize);

// "PATCH", the records, "EOF".
std::string BuildIps(const std::vector<Record>& records);

// Parses a well-formed patch back into records (the baselines replay them).
std::vector<Record> ParseIps(const std::string& patch);

// Bytes that compress like a cartridge image: stretches of code-like noise, tiles
// repeated with small changes, text from a small alphabet, and padding.
std::string RomLike(Random& random, size_t size);

// `size` bytes of noise.
std::string Noise(Random& random, size_t size);
// `size` bytes of noise, written in blocks so that no large buffer is needed.
bool WriteNoiseFile(const std::string& path, Random& random, size_t size);

// A file of `size` bytes, all hole but `data` bytes of noise at its start and as
// many at its end.
bool WriteSparseFile(const std::string& path, Random& random, size_t size, size_t data);

bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string& bytes);

// A ZIP archive with one deflated entry.
bool WriteZipEntry(const std::string& path, const std::string& entryName, const std::string& data, int level);

// The raw deflate stream of an archive's first entry, and its inflated size.
bool ReadRawEntry(const std::string& path, std::string& deflated, uint64_t& inflatedSize);

}  // namespace bench
