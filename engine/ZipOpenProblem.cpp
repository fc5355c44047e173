#include "ZipOpenProblem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/types.h>

namespace engine {

namespace {

unsigned Little16(const unsigned char* p) { return static_cast<unsigned>(p[0] | p[1] << 8); }

constexpr const char kJoin[] = ": join the parts into one archive first (zip -s 0 part.zip --out whole.zip)";

}  // namespace

std::string ArchiveOpenProblem(FILE* stream) {
  // The first part of a split set starts with the spanning marker, then the first
  // local header.
  unsigned char start[8];
  if (fseeko(stream, 0, SEEK_SET) == 0 && std::fread(start, 1, sizeof start, stream) == sizeof start &&
      std::memcmp(start, "PK\x07\x08PK\x03\x04", 8) == 0) {
    return std::string("the file is the first part of a split archive") + kJoin;
  }
  // The last part holds the end record, which names the part it is on (counted
  // from 0); a whole archive is on part 0 (0xFFFF: the number is in the ZIP64 record).
  if (fseeko(stream, 0, SEEK_END) != 0) return "the file cannot be read";
  const off_t size = ftello(stream);
  constexpr off_t kEndRecord = 22, kLongestComment = 65535;
  if (size >= kEndRecord) {
    const off_t tailSize = std::min(size, kEndRecord + kLongestComment);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (fseeko(stream, size - tailSize, SEEK_SET) == 0 &&
        std::fread(tail.data(), 1, tail.size(), stream) == tail.size()) {
      for (size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (std::memcmp(record, "PK\x05\x06", 4) != 0) continue;
        const unsigned disk = Little16(record + 4);
        if (disk != 0 && disk != 0xFFFF) {
          return "the file is the last of " + std::to_string(disk + 1) + " parts of a split archive" + kJoin;
        }
        break;
      }
    }
  }
  return "the file is not a ZIP archive, or its directory cannot be read";
}

}  // namespace engine
