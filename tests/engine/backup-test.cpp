// The backup copy <target>.BAK: the target's content from before the run, complete
// or not at all, and never a file it has no business touching.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Backup.h"
#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "PatchState.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
using engine::MakeBackup;
using engine::State;

namespace {

const Bytes kPatch = IpsBuilder().Plain(0, "ZZ").Run(3, 2, 'r').Build();

TEST(BackupContent, HoldsTheTargetAsItWasBeforeTheRun) {
  // The copy goes through a 32,768-byte buffer: sizes around its multiples.
  const size_t sizes[] = {0, 1, 5, 32767, 32768, 32769, 65536, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const Bytes original = NoiseBytes(size, 1);
    RunScene scene(original, kPatch);
    ASSERT_EQ(Apply(scene.target, scene.patch, 0x0001), prOk);
    const Bytes backup = ReadFile(scene.backup);
    EXPECT_EQ(backup.size(), size);
    EXPECT_TRUE(backup == original);
    EXPECT_TRUE(ReadFile(scene.target) == ApplyModel(original, kPatch));
    // No temporary ".varnel-backup*" file is left beside the backup.
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "game.smc.BAK", "hack.ips"}));
  }
}

TEST(BackupContent, LongerOldBackupLeavesNoTail) {
  RunScene scene("short", kPatch);
  WriteFile(scene.backup, NoiseBytes(100000, 1));
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0001), prOk);
  EXPECT_EQ(ReadFile(scene.backup), "short");
}

TEST(BackupContent, StaysAfterARunThatFailsLater) {
  // The patch breaks off inside its second record, after the backup was made.
  RunScene scene("original", IpsBuilder().Plain(0, "X").Build(false) + Bytes("\x00\x00\x01\x00", 4));
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0001), prBadPatch);
  EXPECT_EQ(ReadFile(scene.backup), "original");
}

TEST(BackupContent, ZipTargetIsBackedUpAsTheArchiveFile) {
  TempFolder dir;
  WriteZip(dir / "game.zip", {{"Game.bin", NoiseBytes(1000, 1)}, {"readme.txt", "hello", 0}}, "a comment");
  const Bytes archive = ReadFile(dir / "game.zip");
  WriteFile(dir / "hack.ips", kPatch);
  ASSERT_EQ(Apply(dir / "game.zip", dir / "hack.ips", 0x0001), prOk);
  EXPECT_TRUE(ReadFile(dir / "game.zip.BAK") == archive);
  EXPECT_NE(ReadFile(dir / "game.zip"), archive) << "the archive itself was patched";
}

// Called directly: the run's later steps never read the target through the stream,
// so only here is its position visible.
TEST(BackupStream, TargetStreamIsRewoundWhateverTheOutcome) {
  const struct {
    const char* name;
    bool blocked;  // a folder holds the backup's name
    PatchResult expected;
  } cases[] = {{"backup written", false, prOk}, {"backup blocked", true, prBackupFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / "game.smc";
    WriteFile(target, "0123456789");
    if (c.blocked) std::filesystem::create_directory(target + ".BAK");
    State.TargetIsZip = 0;
    State.TargetStream = std::fopen(target.c_str(), "rb+");
    ASSERT_NE(State.TargetStream, nullptr);
    std::fseek(State.TargetStream, 6, SEEK_SET);
    EXPECT_EQ(MakeBackup(target), c.expected);
    EXPECT_EQ(std::ftell(State.TargetStream), 0L);
    std::fclose(State.TargetStream);
    State.TargetStream = nullptr;
    // Copied from the start, not from where the stream happened to stand.
    if (!c.blocked) {
      EXPECT_EQ(ReadFile(target + ".BAK"), "0123456789");
    }
  }
}

// A backup that cannot be made ends the run before any record is read, with the
// target untouched and no partial copy left anywhere in the folder.
TEST(BackupFailure, NoRecordAppliedAndNothingHalfWritten) {
  const Bytes original = NoiseBytes(100000, 1);
  const Bytes patch = IpsBuilder().Plain(0, "XX").Build();
  enum Obstacle { kFolder, kSizeLimit, kFolderNotWritable };
  const struct {
    const char* why;
    Obstacle obstacle;
  } cases[] = {
      {"a folder holds the backup's name", kFolder},
      {"files may not grow past 50,000 bytes: the copy fails half way", kSizeLimit},
      {"the folder is not writable: no file can be created beside the target", kFolderNotWritable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene(original, patch);
    std::vector<std::string> names = {"game.smc", "hack.ips"};
    if (c.obstacle == kFolder) {
      std::filesystem::create_directory(scene.backup);
      names.insert(names.begin() + 1, "game.smc.BAK");
      EXPECT_EQ(Apply(scene.target, scene.patch, 0x0001), prBackupFailed);
      EXPECT_EQ(RecordedEvents(), (std::vector<ProgressEventRecord>{Opening(), BackupEvent()}));
      EXPECT_TRUE(std::filesystem::is_empty(scene.backup));
    } else {
      // The child reports the result, plus 100 if any record was announced.
      auto run = [&] {
        const int32_t result = Apply(scene.target, scene.patch, 0x0001);
        return result + (CountRecordEvents() ? 100 : 0);
      };
      int status;
      if (c.obstacle == kSizeLimit) {
        status = child::RunWithFileSizeLimit(50000, run);
      } else {
        ASSERT_EQ(::chmod(scene.dir.path().c_str(), 0555), 0);
        status = child::RunWithoutPermissionOverride(run);
        ASSERT_EQ(::chmod(scene.dir.path().c_str(), 0700), 0);
      }
      EXPECT_EQ(status, prBackupFailed);
    }
    EXPECT_TRUE(ReadFile(scene.target) == original);
    EXPECT_EQ(scene.dir.Names(), names);
  }
}

// An old backup that its owner made read-only is not replaced: it counts as a
// backup that cannot be created, like a folder of that name.
TEST(BackupFailure, ReadOnlyOldBackupIsKept) {
  RunScene scene("target", kPatch);
  WriteFile(scene.backup, "old backup");
  ASSERT_EQ(::chmod(scene.backup.c_str(), 0444), 0);
  const int status = child::RunWithoutPermissionOverride([&] {
    const int32_t result = Apply(scene.target, scene.patch, 0x0001);
    return result + (CountRecordEvents() ? 100 : 0);
  });
  EXPECT_EQ(status, prBackupFailed);
  EXPECT_EQ(ReadFile(scene.backup), "old backup");
  EXPECT_EQ(ReadFile(scene.target), "target");
}

// Whatever the backup is first written under, a target whose ".BAK" name is
// valid gets its backup. A file name may be 255 bytes long here.
TEST(BackupContent, TargetWithALongName) {
  for (size_t length : {size_t{200}, size_t{247}, size_t{251}}) {
    SCOPED_TRACE(testing::Message() << length << "-byte name");
    TempFolder dir;
    const std::string target = dir / (std::string(length - 4, 'g') + ".smc");
    WriteFile(target, "long");
    WriteFile(dir / "hack.ips", kPatch);
    EXPECT_EQ(Apply(target, dir / "hack.ips", 0x0001), prOk);
    if (std::filesystem::is_regular_file(target + ".BAK")) {
      EXPECT_EQ(ReadFile(target + ".BAK"), "long");
    } else {
      ADD_FAILURE() << "no backup";
    }
  }
}

TEST(BackupFlag, ClearFlagLeavesBackupAlone) {
  const int32_t options[] = {0x0000, 0x0100};
  for (int32_t o : options) {
    SCOPED_TRACE(testing::Message() << "options " << o);
    RunScene scene("target", kPatch);
    EXPECT_EQ(Apply(scene.target, scene.patch, o), prOk);
    EXPECT_FALSE(std::filesystem::exists(scene.backup)) << "no backup is made";

    WriteFile(scene.backup, "old backup");
    const ino_t inode = FileInode(scene.backup);
    EXPECT_EQ(Apply(scene.target, scene.patch, o), prOk);
    EXPECT_EQ(ReadFile(scene.backup), "old backup");
    EXPECT_EQ(FileInode(scene.backup), inode);
  }
}

// The copy is first written under a temporary name in the backup's folder
// (".varnel-backup", ".varnel-backup.1", ...) and then renamed into place. Files the
// user keeps under such names survive, a link there is never followed, and the
// temporary file the run did use is gone afterwards.
TEST(BackupFlag, NeverWritesThroughATemporaryName) {
  RunScene scene("target", kPatch);
  WriteFile(scene.dir / ".varnel-backup", "mine");
  std::filesystem::create_symlink(scene.dir / "victim", scene.dir / ".varnel-backup.1");
  ASSERT_EQ(Apply(scene.target, scene.patch, 0x0001), prOk);
  EXPECT_EQ(ReadFile(scene.backup), "target");
  EXPECT_EQ(ReadFile(scene.dir / ".varnel-backup"), "mine");
  EXPECT_TRUE(std::filesystem::is_symlink(scene.dir / ".varnel-backup.1"));
  EXPECT_FALSE(std::filesystem::exists(scene.dir / "victim"));
  EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{".varnel-backup", ".varnel-backup.1", "game.smc",
                                                         "game.smc.BAK", "hack.ips"}));
}

}  // namespace
