// ApplyPatch on plain targets: what the records do to the target, every early
// return, the progress events and the options word. What needs devices, limits,
// permission bits or names that differ only in letter case is in run-posix-test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "EngineTestSupport.h"
#include "FileServices.h"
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
      // Exactly three bytes after "EOF" are the truncation record; any other number
      // of bytes there is ignored, records included.
      {"nine bytes after EOF are ignored", kTarget,
       IpsBuilder().Plain(0, "X").Build() + Bytes("\x00\x00\x04", 3) + Bytes("\x00\x00\x05\x00\x01Y", 6), "Xbcdefgh"},
      {"two bytes after EOF are ignored", kTarget, IpsBuilder().Plain(0, "X").Build() + Bytes("\x00\x00", 2),
       "Xbcdefgh"},
      {"four bytes after EOF are ignored", kTarget, IpsBuilder().Plain(0, "X").Build() + Bytes("\x00\x00\x04\x00", 4),
       "Xbcdefgh"},
      {"truncation record cuts the target", kTarget, IpsBuilder().Plain(0, "X").Build() + Bytes("\x00\x00\x04", 3),
       "Xbcd"},
      {"truncation to 0", kTarget, IpsBuilder().Build() + Bytes("\x00\x00\x00", 3), ""},
      {"truncation to the target's length changes nothing", kTarget, IpsBuilder().Build() + Bytes("\x00\x00\x08", 3),
       kTarget},
      {"truncation beyond the end neither cuts nor grows", kTarget,
       IpsBuilder().Plain(1, "Y").Build() + Bytes("\x00\x01\x00", 3), "aYcdefgh"},
      {"truncation cuts into records past the old end", kTarget,
       IpsBuilder().Plain(10, "KL").Build() + Bytes("\x00\x00\x0B", 3), kTarget + Zeros(2) + "K"},
      // 01 02 is 258 big-endian; little-endian (02 01 00) it would be 131,328.
      {"truncation length is big-endian", "abc", IpsBuilder().Run(0, 400, 'm').Build() + Bytes("\x00\x01\x02", 3),
       Bytes(258, 'm')},
      {"\"EOF\" after the end marker is a length past the end", kTarget, IpsBuilder().Build() + "EOF", kTarget},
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

// The truncation record read from a ZIP patch's entry, and applied to a ZIP
// target's entry; a damaged entry is still caught after it.
TEST(PatchRunApply, TruncationRecordFromAndIntoArchives) {
  const Bytes patch = IpsBuilder().Plain(1, "YZ").Build() + Bytes("\x00\x00\x05", 3);
  const struct {
    const char* name;
    bool zipPatch, zipTarget, damaged;
    PatchResult expected;
    Bytes entry;  // the target's (first entry's) content afterwards
  } cases[] = {
      {"ZIP patch, plain target", true, false, false, prOk, "aYZde"},
      {"plain patch, ZIP target", false, true, false, prOk, "aYZde"},
      {"ZIP patch, ZIP target", true, true, false, prOk, "aYZde"},
      // Not cut; the record stays until the caller restores the target.
      {"ZIP patch damaged in its truncation record", true, false, true, prBadPatch, "aYZdefgh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / (c.zipTarget ? "game.zip" : "game.smc");
    const std::string patchPath = dir / (c.zipPatch ? "hack.zip" : "hack.ips");
    if (c.zipTarget) {
      WriteZip(target, {{"GAME.SMC", kTarget}, {"README.TXT", "read me"}});
    } else {
      WriteFile(target, kTarget);
    }
    if (c.zipPatch) {
      // Stored, so that the entry's bytes can be damaged where they lie.
      WriteZip(patchPath, {{"HACK.IPS", patch, 0}});
      if (c.damaged) {
        Bytes archive = ReadFile(patchPath);
        const size_t at = archive.find(Bytes("EOF\x00\x00\x05", 6));
        ASSERT_NE(at, Bytes::npos);
        archive[at + 5] = '\x06';
        WriteFile(patchPath, archive);
      }
    } else {
      WriteFile(patchPath, patch);
    }
    EXPECT_EQ(Apply(target, patchPath), c.expected);
    if (c.zipTarget) {
      const auto entries = ReadZip(target);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].data, c.entry);
      EXPECT_EQ(entries[1].data, "read me");
    } else {
      EXPECT_EQ(ReadFile(target), c.entry);
    }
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

// The record number is a 32-bit count. Reaching its end takes a 16 GiB patch, so
// the run is started as if that many records had gone before.
TEST(PatchRunProgress, RecordCountNeverWrapsRound) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kTarget);
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "A").Plain(1, "B").Build());
  const auto nearTheEnd = [](int32_t, int32_t, int32_t number, int32_t kind) {
    if (kind == peOpening) State.PatchCount = INT32_MAX - 1;
    if (kind == peRecord) RecordEvent(0, 0, number, kind);
  };
  EXPECT_EQ(ApplyWithCallback(dir / "game.smc", dir / "hack.ips", 0, nearTheEnd), prBadPatch);
  EXPECT_EQ(RecordedEvents(), (std::vector<ProgressEventRecord>{Record(0, 0, INT32_MAX - 1)}));
  EXPECT_STREQ(PatchFailureCause(), "the patch holds more records than can be counted");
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

// ---------------------------------------------------------------------------
// A target the caller holds (ApplyPatches on a files::HeldTarget): the run works
// through the held handles alone, whatever the path leads to by then.

// The folder the user named is renamed away and another one, with a file of the
// same name, put in its place after the caller held the target and before the run
// (the patch command holds it, then makes its safety copy, then runs the engine):
// the run patches the held file and makes the backup and the log beside it, in
// the held folder, and the new folder and its file get nothing.
TEST(PatchRunHeldTarget, FolderRenamedAndReplacedAfterTheHoldGetsNothing) {
  const Bytes decoy = "the file now at the path";
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "ZIP target" : "plain target");
    TempFolder dir;
    const std::string roms = dir / "roms", moved = dir / "moved";
    const std::string name = zip ? "game.zip" : "game.bin";
    const std::string target = roms + "/" + name;
    std::filesystem::create_directory(roms);
    if (zip) {
      WriteZip(target, {{"GAME.BIN", kTarget}});
    } else {
      WriteFile(target, kTarget);
    }
    const Bytes original = ReadFile(target);
    WriteFile(dir / "hack.ips", IpsBuilder().Plain(2, "XY").Build());
    files::HeldTarget held;
    bool writable = false;
    ASSERT_TRUE(files::OpenFolder(roms, held.pathFolder));
    ASSERT_TRUE(files::OpenFile(target, files::Access::ReadWrite, held.folder, held.name, held.file, writable));
    ASSERT_TRUE(writable);
    std::error_code error;
    std::filesystem::rename(roms, moved, error);
    if (error) GTEST_SKIP() << "this system renames no folder with files open in it: " << error.message();
    std::filesystem::create_directory(roms);
    WriteFile(target, decoy);
    // Wine knows a file made in a moved folder by no name: it renames nothing
    // there, tells nothing of it and cannot remove it (it refuses; the test's
    // probe and the run's partial files then stay in the held folder). There the
    // run refuses before changing anything.
    const bool renamesInHeldFolder = [&] {
      files::HeldFile probe;
      const bool renamed = files::CreateInFolder(held.pathFolder, ".varnel-probe", 0600, probe) &&
                           files::RenameInFolder(held.pathFolder, ".varnel-probe", ".varnel-probed");
      files::RemoveInFolder(held.pathFolder, renamed ? ".varnel-probed" : ".varnel-probe");
      return renamed;
    }();

    std::vector<char> path(target.begin(), target.end()), patch;
    path.push_back('\0');
    const std::string patchPath = dir / "hack.ips";
    patch.assign(patchPath.begin(), patchPath.end());
    patch.push_back('\0');
    char* patches[] = {patch.data()};
    const PatchResult result = ApplyPatches(held, path.data(), patches, 1, 0x0101, nullptr);

    EXPECT_EQ(ReadFile(target), decoy);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(roms), {}), 1) << "the run made a file in the new folder";
    const std::string kept = moved + "/" + name;
    if (!renamesInHeldFolder) {
      EXPECT_TRUE(IsFailureCode(result)) << result;
      EXPECT_EQ(ReadFile(kept), original);
      for (const auto& entry : std::filesystem::directory_iterator(moved)) {
        const std::string left = entry.path().filename().string();
        EXPECT_TRUE(left == name || left.rfind(".varnel-", 0) == 0) << left;
      }
      continue;
    }
    EXPECT_EQ(result, prOk) << PatchFailureCause();
    EXPECT_EQ(zip ? ReadZip(kept).at(0).data : ReadFile(kept), "abXYefgh");
    // Any letter case: Windows names them after the upper-cased path.
    EXPECT_TRUE(std::filesystem::is_regular_file(kept + ".BAK"));
    EXPECT_EQ(ReadFile(kept + ".BAK"), original);
    EXPECT_TRUE(std::filesystem::is_regular_file(kept + ".LOG.TXT"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(moved), {}), 3);
  }
}

}  // namespace
