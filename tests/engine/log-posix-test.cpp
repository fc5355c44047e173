// POSIX only: a log that cannot be written (a full disk through /dev/full, a
// file-size limit and a read-only file without the rights that override it, in
// forked children) never stops the run.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;

namespace {

TEST(PatchLogFailure, RunGoesOnWithoutTheLog) {
  // Enough records that the log outgrows a stream buffer while the run is going.
  IpsBuilder builder;
  for (int i = 0; i < 300; ++i) builder.Plain(static_cast<uint32_t>(i), Bytes(1, static_cast<char>('A' + i % 26)));
  const Bytes patch = builder.Build();
  const Bytes expected = ApplyModel("", patch);

  enum Obstacle { kFolder, kFullDisk, kSizeLimit, kReadOnly };
  const struct {
    const char* why;
    Obstacle obstacle;
  } cases[] = {
      {"a folder holds the log's name: it cannot be created", kFolder},
      {"the log's name leads to a full disk: every write fails", kFullDisk},
      {"files may not grow past 2,000 bytes: the log fails part way", kSizeLimit},
      {"a read-only file holds the log's name", kReadOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene("", patch);
    if (c.obstacle == kFolder) std::filesystem::create_directory(scene.log);
    if (c.obstacle == kFullDisk) std::filesystem::create_symlink("/dev/full", scene.log);
    if (c.obstacle == kReadOnly) {
      WriteFile(scene.log, "kept");
      ASSERT_EQ(::chmod(scene.log.c_str(), 0444), 0);
    }
    // The child reports the result, or 100 when the target came out wrong.
    auto run = [&] {
      const int32_t result = Apply(scene.target, scene.patch, 0x0100);
      return ReadFile(scene.target) == expected ? result : 100;
    };
    if (c.obstacle == kSizeLimit) {
      EXPECT_EQ(child::RunWithFileSizeLimit(2000, run), prOk);
    } else if (c.obstacle == kReadOnly) {
      EXPECT_EQ(child::RunWithoutPermissionOverride(run), prOk);
      EXPECT_EQ(ReadFile(scene.log), "kept");
    } else {
      EXPECT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk);
      EXPECT_EQ(CountRecordEvents(), 300);
      EXPECT_TRUE(ReadFile(scene.target) == expected);
    }
    if (c.obstacle == kFolder) {
      EXPECT_TRUE(IsFolder(scene.log));
      EXPECT_TRUE(std::filesystem::is_empty(scene.log));
    }
  }
}

}  // namespace
