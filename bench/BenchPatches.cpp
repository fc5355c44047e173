// The benchmark's BPS, UPS, IPS32 and PPF3 patches.
#include "BenchPatches.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace bench {

namespace {

// BPS and UPS numbers: seven bits a byte, low first, the top bit ending the
// number, each continuation adding one.
std::string Number(uint64_t n) {
  // For example, 300 gives low part 0x2C; n becomes 2, then 1 after the decrement; that 1 is the
  // final part, giving 2C 81. Decoding: 0x2C + (1 + 1) << 7 = 300.
  std::string out;
  for (;;) {
    const auto part = static_cast<char>(n & 0x7F);
    n >>= 7;
    if (n == 0) return out + static_cast<char>(part | 0x80);
    out += part;
    // This decrement makes each continuation add one, so a two-byte number never repeats a value
    // that one byte could hold.
    --n;
  }
}

// Le writes the least significant byte first and Be the most significant first; both drop bits
// above `bytes` bytes.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string Be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The three CRC32s that end a BPS or UPS patch: the source's, the target's and the
// patch's own (over everything before it).
std::string Footed(std::string body, uint32_t sourceCrc, uint32_t targetCrc) {
  // The two CRCs are appended before the patch's own CRC is taken, so that CRC covers them too.
  body += Le(sourceCrc, 4) + Le(targetCrc, 4);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return body + Le(crc, 4);
}

}  // namespace

// Offsets are drawn and sorted, and each change is moved to at least one past the previous
// change's end, so changes never touch. For example, offsets 10 and 12 with size 4 give 10..13,
// then 15. The loop stops at the first change that would pass `limit`, so fewer than `count` may
// come back. Sizes run from minSize to maxSize inclusive.
std::vector<Change> RandomChanges(Random& random, size_t count, uint32_t minSize, uint32_t maxSize, uint64_t limit) {
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < count; ++i) offsets.push_back(random.Next() % limit);
  std::sort(offsets.begin(), offsets.end());
  std::vector<Change> changes;
  uint64_t free = 0;
  for (uint64_t offset : offsets) {
    offset = std::max(offset, free);
    const uint32_t size = minSize + random.Below(maxSize - minSize + 1);
    if (offset + size > limit) break;
    Change change{offset, std::string(size, '\0')};
    for (char& c : change.data) c = static_cast<char>(random.Next());
    changes.push_back(change);
    free = offset + size + 1;
  }
  return changes;
}

bool OriginalBytes(const std::string& path, const std::vector<Change>& changes, std::vector<Change>& originals) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  originals.clear();
  for (const Change& change : changes) {
    Change original{change.offset, std::string(change.data.size(), '\0')};
    // pread ignores the file position. A short read, such as a change past the end of the file,
    // fails the whole call. The descriptor is closed on every path.
    if (::pread(fd, original.data.data(), original.data.size(), static_cast<off_t>(change.offset)) !=
        static_cast<ssize_t>(original.data.size())) {
      ::close(fd);
      return false;
    }
    originals.push_back(original);
  }
  return ::close(fd) == 0;
}

bool CrcWith(const std::string& path, const std::vector<Change>& changes, uint32_t& crc, uint64_t& size) {
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uLong sum = crc32(0, nullptr, 0);
  size = 0;
  // This relies on changes sorted by offset. For example, a 10-byte change at 1048570 patches six
  // bytes in chunk 0 and four in chunk 1, and it stays the first candidate until a chunk starts at
  // 1048580 or later.
  size_t next = 0;  // the first change that may reach into this chunk
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kChunk);
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    const uint64_t end = size + static_cast<uint64_t>(got);
    while (next < changes.size() && changes[next].offset + changes[next].data.size() <= size) ++next;
    for (size_t i = next; i < changes.size() && changes[i].offset < end; ++i) {
      for (size_t j = 0; j < changes[i].data.size(); ++j) {
        const uint64_t at = changes[i].offset + j;
        if (at >= size && at < end) buffer[at - size] = changes[i].data[j];
      }
    }
    sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(got));
    // `size` ends as the file's length; changes beyond the end of the file do not lengthen it.
    size = end;
  }
  crc = static_cast<uint32_t>(sum);
  return ::close(fd) == 0;
}

uint64_t ChangedBytes(const std::vector<Change>& changes) {
  uint64_t bytes = 0;
  for (const Change& change : changes) bytes += change.data.size();
  return bytes;
}

// Source and target sizes are equal because changes overwrite in place, and the metadata length is
// 0. Gaps become SourceRead actions, and changes become TargetRead actions with their bytes
// inline. For example, 3 bytes at 100 from at = 0 give Number(99 << 2 | 0), then Number(2 << 2 |
// 1) and the bytes.
std::string BuildBps(uint64_t size, uint32_t sourceCrc, uint32_t targetCrc, const std::vector<Change>& changes) {
  // Actions: ((length - 1) << 2) | kind, SourceRead 0 and TargetRead 1.
  std::string body = "BPS1" + Number(size) + Number(size) + Number(0);
  uint64_t at = 0;
  for (const Change& change : changes) {
    // A change at the current position needs no SourceRead. A zero-length action cannot be
    // encoded, since lengths are stored minus one.
    if (change.offset > at) body += Number((change.offset - at - 1) << 2 | 0);
    body += Number((change.data.size() - 1) << 2 | 1) + change.data;
    at = change.offset + change.data.size();
  }
  if (size > at) body += Number((size - at - 1) << 2 | 0);
  return Footed(body, sourceCrc, targetCrc);
}

// `originals` must line up with `changes` index by index. For example, a change at 50 differing at
// j = 0, 1 and 3 gives skip 50, two XOR bytes and a zero, so `at` becomes 53. The next hunk then
// starts at 53 with skip 0.
std::string BuildUps(uint64_t size, uint32_t sourceCrc, uint32_t targetCrc, const std::vector<Change>& changes,
                     const std::vector<Change>& originals) {
  // Hunks: the bytes to skip, then XOR bytes up to a zero, which stands for one
  // unchanged byte. An unchanged byte inside a change ends its hunk.
  std::string body = "UPS1" + Number(size) + Number(size);
  uint64_t at = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const std::string& now = changes[i].data;
    const std::string& was = originals[i].data;
    for (size_t j = 0; j < now.size();) {
      if (now[j] == was[j]) {
        ++j;
        continue;
      }
      const uint64_t start = changes[i].offset + j;
      body += Number(start - at);
      while (j < now.size() && now[j] != was[j]) {
        body += static_cast<char>(now[j] ^ was[j]);
        ++j;
      }
      body += '\0';
      // `at` moves past the byte that the terminating zero stands for.
      at = changes[i].offset + j + 1;
    }
  }
  return Footed(body, sourceCrc, targetCrc);
}

std::string BuildIps32(const std::vector<Change>& changes) {
  std::string patch = "IPS32";
  // Each change's offset is written in 4 big-endian bytes and its length in 2, so each change's
  // data must stay under 65536 bytes.
  for (const Change& change : changes) patch += Be(change.offset, 4) + Be(change.data.size(), 2) + change.data;
  return patch + "EEOF";
}

std::string BuildFloorChanges(const std::vector<Change>& changes) {
  std::string bytes;
  for (const Change& change : changes) bytes += Le(change.offset, 8) + Le(change.data.size(), 4) + change.data;
  return bytes;
}

std::string BuildPpf3(const std::vector<Change>& changes, const std::vector<Change>& originals, const std::string& block) {
  std::string description = "Varnel benchmark";
  description.resize(50, ' ');
  // Encoding 2, BIN image, block check, undo data, the unused byte.
  std::string patch = "PPF30" + std::string(1, '\2') + description + std::string("\0\1\1\0", 4) + block;
  for (size_t i = 0; i < changes.size(); ++i) {
    // Changes are split into entries of at most 255 bytes, each with an 8-byte offset, a count
    // byte, the new bytes and then as many original bytes as undo data. For example, a 600-byte
    // change gives 255, 255 and 90.
    for (size_t j = 0; j < changes[i].data.size(); j += 255) {
      const size_t size = std::min<size_t>(255, changes[i].data.size() - j);
      patch += Le(changes[i].offset + j, 8) + static_cast<char>(size) + changes[i].data.substr(j, size) +
               originals[i].data.substr(j, size);
    }
  }
  const std::string diz = "Varnel benchmark patch";
  // The file_id.diz text sits between its markers and is followed by its length in 2 little-endian
  // bytes.
  return patch + "@BEGIN_FILE_ID.DIZ" + diz + "@END_FILE_ID.DIZ" + Le(diz.size(), 2);
}

}  // namespace bench
