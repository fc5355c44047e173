// POSIX only: the backup copy where file-size limits, permission bits (in forked
// children) and links matter: a failed backup applies no record and leaves nothing
// half written, a read-only old backup is kept, a link at a temporary name is
// never followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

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
