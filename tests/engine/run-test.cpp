// ApplyPatch on plain targets: what the records do to the target, every early
// return, the progress events and the options word. What needs devices, limits,
// permission bits or names that differ only in letter case is in run-posix-test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "PatchState.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
using engine::State;

namespace {

const Bytes kTarget = "abcdefgh";

Bytes Zeros(size_t n) { return Bytes(n, '\0'); }

// ---------------------------------------------------------------------------
// What the records do to the target. Expected contents are worked out by hand
// from the record layout, not by a model of the format.

struct ApplyCase {
  const char* name;
  Bytes target;
  Bytes patch;
  Bytes expected;
};

TEST(PatchRunApply, RecordsChangeTheTargetAsWritten) {
  const Bytes bigData = [] {
    Bytes b(65535, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 3);
    return b;
  }();
  const ApplyCase cases[] = {
      {"plain record in place", kTarget, IpsBuilder().Plain(2, "XY").Build(), "abXYefgh"},
      {"size 1 at offset 0 changes the first byte only", kTarget, IpsBuilder().Plain(0, "Z").Build(), "Zbcdefgh"},
      {"run record repeats its value", kTarget, IpsBuilder().Run(1, 3, 'z').Build(), "azzzefgh"},
      // If the value byte of an empty run were not consumed, the next record would
      // be read one byte off and land somewhere else.
      {"run of length 0 consumes its value and writes nothing", kTarget,
       Bytes("PATCH") + Bytes("\x00\x00\x03" "\x00\x00" "\x00\x00" "Q", 8) + Bytes("\x00\x00\x00" "\x00\x01" "R", 6) +
           "EOF",
       "Rbcdefgh"},
      {"record at the end of the target appends", kTarget, IpsBuilder().Plain(8, "IJ").Build(), "abcdefghIJ"},
      {"record 10 bytes past the end leaves 10 zeros", kTarget, IpsBuilder().Plain(18, "K").Build(),
       kTarget + Zeros(10) + "K"},
      {"run past the end grows the target", kTarget, IpsBuilder().Run(10, 2, 'r').Build(), kTarget + Zeros(2) + "rr"},
      {"empty target filled by a record", "", IpsBuilder().Plain(0, "hi").Build(), "hi"},
      {"later record wins where two overlap", kTarget, IpsBuilder().Plain(1, "1234").Plain(3, "xy").Build(),
       "a12xyfgh"},
      {"plain record over a run", kTarget, IpsBuilder().Run(0, 8, '-').Plain(2, "P").Build(), "--P-----"},
      // 01 02 03 is 66,051 read big-endian; little-endian it would be 197,121.
      {"offset is big-endian", kTarget, Bytes("PATCH") + Bytes("\x01\x02\x03" "\x00\x01" "B", 6) + "EOF",
       kTarget + Zeros(66051 - 8) + "B"},
      // 01 00 is 256 big-endian; little-endian it would be 1.
      {"size is big-endian", kTarget, Bytes("PATCH") + Bytes("\x00\x00\x00" "\x01\x00", 5) + Bytes(256, 'd') + "EOF",
       Bytes(256, 'd')},
      // 01 02 is 258 big-endian; little-endian it would be 513.
      {"run length is big-endian", kTarget, Bytes("PATCH") + Bytes("\x00\x00\x02" "\x00\x00" "\x01\x02" "v", 8) + "EOF",
       "ab" + Bytes(258, 'v')},
      {"largest run length", "abc", IpsBuilder().Run(0, 65535, 'm').Build(), Bytes(65535, 'm')},
      {"largest plain record", "abc", IpsBuilder().Plain(0, bigData).Build(), bigData},
      {"header and end marker only", kTarget, "PATCHEOF", kTarget},
      // A three-byte length after "EOF" would cut the target in later formats; here
      // it is ignored, as is anything else that follows.
      {"bytes after EOF are ignored", kTarget,
       IpsBuilder().Plain(0, "X").Build() + Bytes("\x00\x00\x04", 3) + Bytes("\x00\x00\x05\x00\x01Y", 6), "Xbcdefgh"},
      // A record at 0x454F46 cannot exist: its offset reads as the end marker.
      {"offset 0x454F46 reads as the end marker", kTarget,
       IpsBuilder().Plain(0, "A").Build() + Bytes("\x00\x01Z", 3) + "EOF", "Abcdefgh"},
      {"EOF inside a record's data is data", kTarget, IpsBuilder().Plain(0, "EOF").Plain(4, "!").Build(), "EOFd!fgh"},
      {"every byte value passes unchanged", kTarget, IpsBuilder().Plain(1, Bytes("\x00\xFF\x80\x0A\x0D", 5)).Build(),
       Bytes("a\x00\xFF\x80\x0A\x0Dgh", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(c.target, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk);
    const Bytes after = ReadFile(scene.target);
    EXPECT_EQ(after.size(), c.expected.size());
    EXPECT_TRUE(after == c.expected);  // no dump of 64 KiB strings on failure
    EXPECT_EQ(ReadFile(scene.patch), c.patch) << "the patch is only read";
  }
}

// ---------------------------------------------------------------------------
// Early returns.

TEST(PatchRunErrors, BadHeaderIsBadPatchAndChangesNothing) {
  const struct {
    const char* why;
    Bytes patch;
  } cases[] = {
      {"header in small letters", "patch" + Bytes("\x00\x00\x00\x00\x01Z", 6) + "EOF"},
      {"last header byte differs", "PATCX" + Bytes("\x00\x00\x00\x00\x01Z", 6) + "EOF"},
      {"first header byte differs", "XATCH" + Bytes("\x00\x00\x00\x00\x01Z", 6) + "EOF"},
      {"leading space shifts the header", " PATCH" + Bytes("\x00\x00\x00\x00\x01Z", 6) + "EOF"},
      {"shorter than five bytes", "PATC"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene(kTarget, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), prBadPatch);
    EXPECT_EQ(ReadFile(scene.target), kTarget);
    EXPECT_EQ(RecordedEvents(), std::vector<ProgressEventRecord>{Opening()});
    // The patch is checked before the log and the backup are made.
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
  }
}

TEST(PatchRunErrors, PatchEndingEarlyIsBadPatch) {
  // One good record, then a tail that stops short. `records` is the number of
  // peRecord events due: a record is announced once its offset and size are read.
  const Bytes good = IpsBuilder().Plain(0, "AB").Build(false);
  const struct {
    const char* why;
    Bytes tail;
    int records;
  } cases[] = {
      {"no end marker after the last record", "", 1},
      {"end marker cut after one byte", "E", 1},
      {"end marker cut after two bytes", "EO", 1},
      {"offset cut after one byte", Bytes("\x00", 1), 1},
      {"offset cut after two bytes", Bytes("\x00\x00", 2), 1},
      {"no size field", Bytes("\x00\x00\x04", 3), 1},
      {"size cut after one byte", Bytes("\x00\x00\x04\x00", 4), 1},
      {"no data", Bytes("\x00\x00\x04\x00\x03", 5), 2},
      {"data cut after one of three bytes", Bytes("\x00\x00\x04\x00\x03x", 6), 2},
      {"data cut after two of three bytes", Bytes("\x00\x00\x04\x00\x03xy", 7), 2},
      {"run record without run length", Bytes("\x00\x00\x04\x00\x00", 5), 2},
      {"run length cut after one byte", Bytes("\x00\x00\x04\x00\x00\x00", 6), 2},
      {"run record without value", Bytes("\x00\x00\x04\x00\x00\x00\x05", 7), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene(kTarget, good + c.tail);
    EXPECT_EQ(Apply(scene.target, scene.patch), prBadPatch);
    EXPECT_EQ(CountRecordEvents(), c.records);
  }
}

TEST(PatchRunErrors, MissingFiles) {
  const struct {
    const char* why;
    bool targetThere;
    bool patchThere;
    PatchResult expected;
  } cases[] = {
      {"target missing", false, true, prBadTarget},
      {"patch missing", true, false, prPatchOpenFailed},
      {"both missing: the target is opened first", false, false, prBadTarget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder dir;
    std::vector<std::string> names;
    if (c.targetThere) {
      WriteFile(dir / "game.smc", kTarget);
      names.push_back("game.smc");
    }
    if (c.patchThere) {
      WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "Z").Build());
      names.push_back("hack.ips");
    }
    EXPECT_EQ(Apply(dir / "game.smc", dir / "hack.ips", 0x0101), c.expected);
    EXPECT_EQ(RecordedEvents(), std::vector<ProgressEventRecord>{Opening()});
    // Both files are opened before a log or a backup is made.
    EXPECT_EQ(dir.Names(), names);
    if (c.targetThere) {
      EXPECT_EQ(ReadFile(dir / "game.smc"), kTarget);
    }
  }
}

TEST(PatchRunErrors, TargetThatIsAFolderIsBadTarget) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "game.smc");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "Z").Build());
  EXPECT_EQ(Apply(dir / "game.smc", dir / "hack.ips"), prBadTarget);
  EXPECT_TRUE(IsFolder(dir / "game.smc"));
}

// A folder opens for reading on this system; it still holds no patch to open.
TEST(PatchRunErrors, PatchThatIsAFolderCannotBeOpened) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "target");
  std::filesystem::create_directory(dir / "hack.ips");
  EXPECT_EQ(Apply(dir / "game.smc", dir / "hack.ips"), prPatchOpenFailed);
  EXPECT_EQ(ReadFile(dir / "game.smc"), "target");
}

// ---------------------------------------------------------------------------
// Progress events.

TEST(PatchRunProgress, EventsComeInOrderWithTheirValues) {
  const struct {
    const char* name;
    Bytes patch;
    int32_t options;
    std::vector<ProgressEventRecord> expected;
  } cases[] = {
      {"plain records numbered from 0", IpsBuilder().Plain(0x10, "abc").Plain(0x020304, "d").Build(), 0,
       {Opening(), Record(0x10, 3, 0), Record(0x020304, 1, 1)}},
      // A run record is announced before its run length is read.
      {"run record announced with size 0", IpsBuilder().Run(5, 300, 'x').Plain(1, "y").Build(), 0,
       {Opening(), Record(5, 0, 0), Record(1, 1, 1)}},
      {"empty run counts as a record", IpsBuilder().Run(7, 0, 'x').Run(8, 0, 'y').Plain(0, "z").Build(), 0,
       {Opening(), Record(7, 0, 0), Record(8, 0, 1), Record(0, 1, 2)}},
      {"backup event before the first record", IpsBuilder().Plain(2, "q").Build(), 0x0001,
       {Opening(), BackupEvent(), Record(2, 1, 0)}},
      {"log raises no event of its own", IpsBuilder().Plain(2, "q").Build(), 0x0100, {Opening(), Record(2, 1, 0)}},
      {"both flags, empty patch", "PATCHEOF", 0x0101, {Opening(), BackupEvent()}},
      {"largest offset and size", IpsBuilder().Plain(0xFFFFFF, "!").Plain(0, Bytes(65535, 's')).Build(), 0,
       {Opening(), Record(0xFFFFFF, 1, 0), Record(0, 65535, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(kTarget, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch, c.options), prOk);
    // A plain target never gets peClosing: the lists hold every event exactly.
    EXPECT_EQ(RecordedEvents(), c.expected);
  }
}

TEST(PatchRunProgress, NextRunCountsFromZeroAfterAFailedOne) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kTarget);
  // Two records applied, then the patch breaks off inside the third.
  WriteFile(dir / "broken.ips", IpsBuilder().Plain(0, "A").Plain(1, "B").Build(false) + Bytes("\x00\x00\x02\x00\x04z", 6));
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(3, "C").Build());
  ASSERT_EQ(Apply(dir / "game.smc", dir / "broken.ips", 0x0100), prBadPatch);
  ASSERT_EQ(Apply(dir / "game.smc", dir / "hack.ips", 0x0100), prOk);
  EXPECT_EQ(RecordedEvents(), (std::vector<ProgressEventRecord>{Opening(), Record(3, 1, 0)}));
  const Bytes log = ReadFile(dir / "game.smc.LOG.TXT");
  EXPECT_TRUE(log.ends_with("\nNumber of patches: 1\n")) << log;
}

// ---------------------------------------------------------------------------
// The options word: each byte tested for nonzero, bits above 15 ignored.

TEST(PatchRunOptions, EachByteIsOneFlag) {
  const struct {
    int32_t options;
    bool backup;
    bool log;
  } cases[] = {
      {0, false, false},
      {1, true, false},
      {256, false, true},
      {257, true, true},
      {513, true, true},          // 2 in the high byte still means "log"
      {0x00FF, true, false},
      {0x8000, false, true},      // only the top bit of the high byte
      {0x0280, true, true},
      {0x10000, false, false},    // bit 16 is outside the word
      {0x7FFF0000, false, false},
      {0x10101, true, true},
      {-1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "options 0x" << std::hex << c.options);
    RunScene scene(kTarget, IpsBuilder().Plain(0, "Z").Build());
    EXPECT_EQ(Apply(scene.target, scene.patch, c.options), prOk);
    EXPECT_EQ(std::filesystem::is_regular_file(scene.target + ".BAK"), c.backup);
    EXPECT_EQ(std::filesystem::is_regular_file(scene.target + ".LOG.TXT"), c.log);
    bool backupEvent = false;
    for (const auto& e : RecordedEvents()) backupEvent |= e.kind == peBackup;
    EXPECT_EQ(backupEvent, c.backup);
    EXPECT_EQ(ReadFile(scene.target), "Zbcdefgh");
  }
}

// ---------------------------------------------------------------------------
// Names as the caller passed them, on a file system that tells capitals from
// small letters.

// ---------------------------------------------------------------------------
// A target without the owner's write permission gets it, and keeps it.

// ---------------------------------------------------------------------------
// Whatever the result, the run leaves no stream open, PatchCount at 0 and none of
// its own fields behind.

}  // namespace
