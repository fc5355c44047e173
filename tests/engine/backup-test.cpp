// The backup copy <target>.BAK: the target's content from before the run, complete
// or not at all, and never a file it has no business touching.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Backup.h"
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
    // No temporary ".varnel-backup*" file is left beside the backup. As the folder
    // lists them: Windows names the backup after the upper-cased path.
#ifdef _WIN32
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"GAME.SMC.BAK", "game.smc", "hack.ips"}));
#else
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "game.smc.BAK", "hack.ips"}));
#endif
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
    ASSERT_TRUE(files::OpenFolder(dir.path(), State.OutputFolder));
    std::fseek(State.TargetStream, 6, SEEK_SET);
    EXPECT_EQ(MakeBackup(target), c.expected);
    EXPECT_EQ(std::ftell(State.TargetStream), 0L);
    std::fclose(State.TargetStream);
    State.TargetStream = nullptr;
    State.OutputFolder.Close();
    // Copied from the start, not from where the stream happened to stand.
    if (!c.blocked) {
      EXPECT_EQ(ReadFile(target + ".BAK"), "0123456789");
    }
  }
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

}  // namespace
