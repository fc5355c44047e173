// The patch log <target>.LOG.TXT, byte for byte: code page 437 box characters, LF
// line ends, one line per applied record, the footer with the count, and when a
// log is made and kept. What happens when it cannot be written is in
// log-posix-test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;

namespace {

// Code page 437 byte values of the box characters.
constexpr char kVertical = '\xB3';     // │
constexpr char kTopLeft = '\xDA';      // ┌
constexpr char kHorizontal = '\xC4';   // ─
constexpr char kCross = '\xC5';        // ┼
constexpr char kTopRight = '\xBF';     // ┐
constexpr char kBottomLeft = '\xC0';   // └
constexpr char kBottomRight = '\xD9';  // ┘

Bytes Rule(size_t n) { return Bytes(n, kHorizontal); }

const Bytes kHeader = Bytes("Varnel 2.0 Log File\n") + " \n" +
                      "[  Offset:     " + kVertical + "  RLE:  " + kVertical + "  Bytes:  ]\n" +
                      kTopLeft + Rule(14) + kCross + Rule(8) + kCross + Rule(10) + kTopRight + "\n";

Bytes Footer(const char* count) {
  return kBottomLeft + Rule(34) + kBottomRight + "\n" + " \n" + "Number of patches: " + count + "\n";
}

// offset, run column and count are given as they must appear.
Bytes Line(const char* offset, const char* run, const char* count) {
  return kVertical + Bytes("  ") + offset + "  " + kVertical + "  " + run + "   " + kVertical + "  " + count +
         "   " + kVertical + "\n";
}

TEST(PatchLogFormat, ThreeRecordExample) {
  // A plain record of 16 bytes at 500, a run of 300 at 65,536, a plain record of
  // 65,535 bytes at 16,777,215.
  RunScene scene(Bytes(1000, 't'),
              IpsBuilder().Plain(500, Bytes(16, 'p')).Run(65536, 300, 'r').Plain(16777215, Bytes(65535, 'q')).Build());
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
  const Bytes expected = kHeader + Line("0x000001F4", "No ", "   16") + Line("0x00010000", "Yes", "  300") +
                         Line("0x00FFFFFF", "No ", "65535") + Footer("3");
  const Bytes log = ReadFile(scene.log);
  EXPECT_EQ(log, expected);
  EXPECT_EQ(log.find('\r'), Bytes::npos);
  EXPECT_EQ(std::filesystem::file_size(scene.target), 16777215u + 65535u);
}

TEST(PatchLogFormat, EmptyPatch) {
  RunScene scene("abc", "PATCHEOF");
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
  EXPECT_EQ(ReadFile(scene.log), kHeader + Footer("0"));
}

TEST(PatchLogFormat, RecordLines) {
  const struct {
    const char* name;
    Bytes patch;
    Bytes line;
  } cases[] = {
      {"count of 7 right-aligned", IpsBuilder().Plain(0, "1234567").Build(), Line("0x00000000", "No ", "    7")},
      {"count of 65,535 fills the column", IpsBuilder().Plain(0x0A0B0C, Bytes(65535, 'x')).Build(),
       Line("0x000A0B0C", "No ", "65535")},
      {"hex digits in capitals", IpsBuilder().Plain(0xBEEF, "x").Build(), Line("0x0000BEEF", "No ", "    1")},
      {"largest offset", IpsBuilder().Plain(0xFFFFFF, "x").Build(), Line("0x00FFFFFF", "No ", "    1")},
      // A run is announced with size 0 but logged with its run length.
      {"run record shows its run length", IpsBuilder().Run(0x10, 300, 'r').Build(), Line("0x00000010", "Yes", "  300")},
      {"empty run", IpsBuilder().Run(2, 0, 'r').Build(), Line("0x00000002", "Yes", "    0")},
      {"longest run", IpsBuilder().Run(0, 65535, 'r').Build(), Line("0x00000000", "Yes", "65535")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene("abcdefgh", c.patch);
    ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
    EXPECT_EQ(ReadFile(scene.log), kHeader + c.line + Footer("1"));
  }
}

TEST(PatchLogFormat, OneLinePerRecordInPatchOrder) {
  IpsBuilder patch;
  Bytes lines;
  // Twelve records, alternately plain and run, at falling offsets.
  for (int i = 0; i < 12; ++i) {
    char offset[16], count[8];
    std::snprintf(offset, sizeof offset, "0x%08X", 100 - i);
    std::snprintf(count, sizeof count, "%5d", i + 1);
    if (i % 2) {
      patch.Run(100 - i, static_cast<uint16_t>(i + 1), 'r');
      lines += Line(offset, "Yes", count);
    } else {
      patch.Plain(100 - i, Bytes(i + 1, 'p'));
      lines += Line(offset, "No ", count);
    }
  }
  RunScene scene("", patch.Build());
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
  EXPECT_EQ(ReadFile(scene.log), kHeader + lines + Footer("12"));
}

TEST(PatchLogLifetime, ExistingLogIsReplacedNotAppended) {
  RunScene scene("abc", IpsBuilder().Plain(1, "x").Build());
  WriteFile(scene.log, Bytes(100000, 'o'));
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
  EXPECT_EQ(ReadFile(scene.log), kHeader + Line("0x00000001", "No ", "    1") + Footer("1"));
}

TEST(PatchLogLifetime, FailedBackupLeavesTheHeaderOnly) {
  RunScene scene("abc", IpsBuilder().Plain(1, "x").Build());
  // A folder where the backup must go: the backup cannot be written.
  std::filesystem::create_directory(scene.target + ".BAK");
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0101), prBackupFailed);
  EXPECT_EQ(ReadFile(scene.log), kHeader);
}

TEST(PatchLogLifetime, FailedRunKeepsTheLinesSoFarWithoutFooter) {
  // Two records, then the patch stops inside the third one's data.
  RunScene scene("abc", IpsBuilder().Plain(0, "A").Run(1, 2, 'b').Build(false) + Bytes("\x00\x00\x05\x00\x09xx", 7));
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prBadPatch);
  EXPECT_EQ(ReadFile(scene.log), kHeader + Line("0x00000000", "No ", "    1") + Line("0x00000001", "Yes", "    2"));
}

TEST(PatchLogLifetime, NoLogWithoutTheFlag) {
  RunScene scene("abc", IpsBuilder().Plain(1, "x").Build());
  WriteFile(scene.log, "earlier");
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0001), prOk);
  EXPECT_EQ(ReadFile(scene.log), "earlier");
}

// A log that cannot be created, or stops taking writes part way, is given up; the
// records all go in and the result is what it would be without the log flag.
// A hostile patch of empty run records (8 bytes each, nothing written) would make a
// log many times its own size: the list stops at its documented bound of a million
// lines, the footer still counts every record, and a last line says the list was cut.
TEST(PatchLogLifetime, ListStopsAtItsBoundAndSaysSo) {
  constexpr uint64_t kMaxLogLines = 1000000;
  constexpr uint64_t kRecords = kMaxLogLines + 5;
  Bytes patch = "PATCH";
  const Bytes record("\x00\x00\x10\x00\x00\x00\x00\x7A", 8);  // offset 16, run of 0 bytes
  patch.reserve(5 + kRecords * record.size() + 3);
  for (uint64_t i = 0; i < kRecords; ++i) patch += record;
  patch += "EOF";
  RunScene scene("0123456789abcdefXYZ", patch);
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
  const Bytes log = ReadFile(scene.log);
  const Bytes line = Line("0x00000010", "Yes", "    0");
  const Bytes tail = Footer("1000005") + "The log lists only the first 1000000 records.\n";
  EXPECT_EQ(log.size(), kHeader.size() + kMaxLogLines * line.size() + tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(ReadFile(scene.target), "0123456789abcdefXYZ");
}

}  // namespace
