// Needs POSIX (positioned writes on descriptors, file-size limits): Linux only.
// The record cache: whatever the records and whatever the cache's size, the target
// ends up byte for byte as writing each record on its own leaves it; a write that
// fails while the cache goes out ends the run with prBadTarget.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "RecordWriter.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
using engine::SetRecordCacheSize;

namespace {

constexpr uint32_t kBlock = 4096;        // the cache's block size
constexpr uint32_t kReach = (16u << 20) - (128u << 10);  // the start of the target the cache maps

struct Rec {
  uint32_t offset;
  Bytes data;   // a plain record's bytes
  uint16_t run = 0;  // with empty data: a run record of this length
  char value = 0;
};

Rec RunOf(uint32_t offset, uint16_t length, char value) { return {offset, "", length, value}; }

Bytes Pattern(size_t size, int seed) {
  Bytes b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return b;
}

Bytes Patch(const std::vector<Rec>& records, const Bytes& tail = "") {
  IpsBuilder builder;
  for (const Rec& r : records) {
    if (r.data.empty()) {
      builder.Run(r.offset, r.run, static_cast<uint8_t>(r.value));
    } else {
      builder.Plain(r.offset, r.data);
    }
  }
  return builder.Build() + tail;
}

// The reference: each record written on its own with one positioned write, as
// the file system does it.
void WriteOneByOne(const std::string& path, const std::vector<Rec>& records) {
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (const Rec& r : records) {
    const Bytes bytes = r.data.empty() ? Bytes(r.run, r.value) : r.data;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), r.offset), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

// Random small records over the first `span` bytes, some plain, some runs.
std::vector<Rec> RandomRecords(uint64_t seed, size_t count, uint32_t span, uint32_t longest) {
  std::vector<Rec> records;
  auto next = [&seed] {
    seed += 0x9E3779B97F4A7C15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (size_t i = 0; i < count; ++i) {
    const auto offset = static_cast<uint32_t>(next() % span);
    const auto size = static_cast<uint16_t>(1 + next() % longest);
    if (next() % 5 == 0) {
      records.push_back(RunOf(offset, size, static_cast<char>(next())));
    } else {
      records.push_back({offset, Pattern(size, static_cast<int>(i))});
    }
  }
  return records;
}

struct CacheCase {
  const char* name;
  size_t targetSize;
  std::vector<Rec> records;
};

TEST(RecordCache, TargetEndsAsRecordByRecordWritingLeavesIt) {
  const CacheCase cases[] = {
      {"overlapping records in one block", 10000, {{100, Pattern(50, 1)}, {120, Pattern(10, 2)}, {90, Pattern(40, 3)}}},
      {"records with gaps between them in one block", 10000, {{10, "a"}, {3000, "b"}, {2000, "c"}, {4095, "d"}}},
      {"records that follow one another", 20000, {{5, Pattern(4000, 1)}, {4005, Pattern(4000, 2)}, {8005, "x"}}},
      {"records straddling block boundaries", 3 * kBlock,
       {{kBlock - 3, "123456"}, {2 * kBlock - 1, "zz"}, RunOf(kBlock - 10, 30, 'r')}},
      {"largest record across seventeen blocks", 2000, {{1000, Pattern(65535, 4)}, {kBlock * 8 + 7, "mid"}}},
      {"growth past the end", 5000, {{4990, Pattern(30, 5)}, {12000, "far"}}},
      {"zero-filled gaps, the far record first", 10, {{9000, "late"}, {100, "early"}, {kBlock + 1, "between"}}},
      {"a run ending exactly at the old end", 8192, {RunOf(8000, 192, 'e'), {0, "s"}}},
      {"record ending inside a block past the old end", 100, {{4200, "tail"}, {4100, "before"}}},
      {"empty target", 0, {{0, "hi"}, {kBlock * 2, "there"}}},
      {"run of length 0 writes nothing", 10, {RunOf(50, 0, 'q'), {2, "k"}}},
      {"descending records across many blocks", 40000,
       {{36000, Pattern(900, 6)}, {27000, Pattern(2000, 7)}, {15000, "x"}, {8000, Pattern(300, 8)}, {10, "y"}}},
      // Large records go straight to the file; the blocks the cache holds must take
      // their bytes as well, and blocks taken in later must read them.
      {"large records over cached ones and under later ones", 100000,
       {{100, "a"}, {5000, "b"}, {50, Pattern(40000, 12)}, {6000, "c"}, {39990, Pattern(33000, 13)}, {40000, "d"},
        {70000, Pattern(40000, 14)}}},
      {"random small records, dense", 64 * 1024, RandomRecords(1, 3000, 64 * 1024, 64)},
      {"random records, small and large", 150000, RandomRecords(3, 300, 200000, 50000)},
      {"random records, some long, past the end", 20000, RandomRecords(2, 400, 90000, 5000)},
      {"records past the cache's reach", 100,
       {{kReach - 10, Pattern(100, 9)}, {kReach - 5, "over"}, {0xFFFFFF, Pattern(65535, 10)}, {kReach - 10, "x"},
        {kReach - 4096, "below"}}},
  };
  // The normal cache, then caches so small that they fill and go out in the
  // middle of the run, even in the middle of a record.
  for (size_t cacheSize : {size_t{0}, size_t{kBlock}, size_t{3 * kBlock}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", cache of " + std::to_string(cacheSize) + " bytes");
      TempFolder dir;
      const Bytes original = Pattern(c.targetSize, 11);
      WriteFile(dir / "expected.bin", original);
      WriteOneByOne(dir / "expected.bin", c.records);
      WriteFile(dir / "game.bin", original);
      WriteFile(dir / "hack.ips", Patch(c.records));

      SetRecordCacheSize(cacheSize);
      EXPECT_EQ(Apply(dir / "game.bin", dir / "hack.ips"), prOk);
      SetRecordCacheSize(0);
      const Bytes after = ReadFile(dir / "game.bin");
      const Bytes expected = ReadFile(dir / "expected.bin");
      ASSERT_EQ(after.size(), expected.size());
      EXPECT_TRUE(after == expected);  // no dump of megabytes on failure
      EXPECT_EQ(CountRecordEvents(), static_cast<int>(c.records.size())) << "every record is announced";
    }
  }
}

// Bytes this process has passed to write calls (wchar of /proc/self/io).
int64_t WrittenSoFar() {
  const Bytes io = ReadFile("/proc/self/io");
  const size_t at = io.find("wchar:");
  return at == Bytes::npos ? -1 : std::stoll(io.substr(at + 6));
}

// A record alone in its block goes out as it is, with nothing around it: a patch
// that changes a few bytes here and there of a file writes those bytes, not whole
// blocks; only a block with a gap between two records goes out whole, the gap
// filled in from the file.
TEST(RecordCache, WritesOutNoMoreThanTheRecordsBesidesGapsInARun) {
  const struct {
    const char* name;
    std::vector<Rec> records;
    int64_t written;
  } cases[] = {
      {"records alone in their blocks", {{kBlock + 100, "abc"}, {5 * kBlock + 4000, "defg"}, {9 * kBlock, "h"}}, 8},
      // A block holds one dirty range: a gap inside it makes it whole.
      {"two records apart in one block", {{2 * kBlock + 10, "ab"}, {2 * kBlock + 20, "cd"}}, kBlock},
      {"two records meeting in one block", {{2 * kBlock + 10, "ab"}, {2 * kBlock + 12, "cd"}}, 4},
      {"records in neighbouring blocks", {{3 * kBlock + 4090, "xy"}, {4 * kBlock + 2, "z"}}, 3},
      {"a record across a block boundary", {{3 * kBlock + 4094, "abcd"}, {5 * kBlock, "e"}}, 5},
      {"records meeting at a block boundary", {{6 * kBlock + 4090, "123456"}, {7 * kBlock, "789"}}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const Bytes original = Pattern(16 * kBlock, 3);
    WriteFile(dir / "expected.bin", original);
    WriteOneByOne(dir / "expected.bin", c.records);
    WriteFile(dir / "game.bin", original);
    WriteFile(dir / "hack.ips", Patch(c.records));
    const int64_t before = WrittenSoFar();
    EXPECT_EQ(Apply(dir / "game.bin", dir / "hack.ips"), prOk);
    EXPECT_EQ(WrittenSoFar() - before, c.written);
    EXPECT_TRUE(ReadFile(dir / "game.bin") == ReadFile(dir / "expected.bin"));
  }
}

// A write that fails when the full cache goes out in the middle of the run ends
// the run there; one at the end of the records ends it as well.
TEST(RecordCache, FailedWriteOutIsBadTarget) {
  constexpr uint64_t kLimit = 2 * kBlock;
  const struct {
    const char* name;
    size_t cacheSize;
    std::vector<Rec> records;
    int announced;
  } cases[] = {
      // A one-block cache goes out at the second and the third record; the third
      // one's write-out (block 1, [4096, 8192)) is still allowed, the fourth's
      // (block 2) is not, so the fifth record is never read.
      {"cache full in the middle", kBlock, {{0, "a"}, {kBlock, "b"}, {2 * kBlock, "c"}, {3 * kBlock, "d"}, {0, "e"}}, 4},
      {"at the end of the records", 0, {{0, "a"}, {3 * kBlock, "d"}, {5, "e"}}, 3},
      {"record part past the cache's reach", 0, {{0, "a"}, {kReach - 1, "xy"}, {5, "e"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.bin", Bytes(100, 't'));
    WriteFile(dir / "hack.ips", Patch(c.records));
    const int status = child::RunWithFileSizeLimit(kLimit, [&] {
      SetRecordCacheSize(c.cacheSize);
      const int32_t result = Apply(dir / "game.bin", dir / "hack.ips");
      return result == prBadTarget && CountRecordEvents() == c.announced ? 0 : 100 + result;
    });
    EXPECT_EQ(status, 0) << "100 + the result when the run did not stop as expected";
  }
}

}  // namespace
