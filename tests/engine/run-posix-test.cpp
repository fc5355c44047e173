// POSIX only: ApplyPatch on plain targets where devices, file-size limits,
// permission bits (in forked children) and letter case in names matter: names
// that differ only in case are different files, a device refused, a write past a
// limit, the read-only target's permission bits, and nothing left open after any
// result, a full disk included.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "PatchState.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
using engine::State;

namespace {

const Bytes kTarget = "abcdefgh";

TEST(PatchRunNames, FilesOpenedAndNamedAsPassed) {
  TempFolder dir;
  WriteFile(dir / "Game.Smc", kTarget);
  WriteFile(dir / "GAME.SMC", "decoy");
  WriteFile(dir / "Hack.Ips", IpsBuilder().Plain(0, "Z").Build());
  WriteFile(dir / "HACK.IPS", IpsBuilder().Plain(0, "Q").Build());
  // The folder's own path is in small letters as well, so a run that opened the
  // upper-cased path would not even find the target.
  EXPECT_EQ(Apply(dir / "Game.Smc", dir / "Hack.Ips", 0x0101), prOk);
  EXPECT_EQ(ReadFile(dir / "Game.Smc"), "Zbcdefgh");
  EXPECT_EQ(ReadFile(dir / "GAME.SMC"), "decoy");
  EXPECT_EQ(ReadFile(dir / "Game.Smc.BAK"), kTarget);
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"GAME.SMC", "Game.Smc", "Game.Smc.BAK", "Game.Smc.LOG.TXT", "HACK.IPS", "Hack.Ips"}));
}

// The one thing the engine must never do is report a lost write as a success.
// A device is no file to patch (a full disk is reached through a file-size limit
// below): it is refused before any record, and the cause says why.
TEST(PatchRunErrors, DeviceAsTargetIsRefusedBeforeAnyRecord) {
  const struct {
    const char* name;
    Bytes patch;
    int32_t options;
  } cases[] = {
      {"plain record", IpsBuilder().Plain(0, "A").Build(), 0},
      {"run record", IpsBuilder().Run(3, 100, 'r').Build(), 0},
      {"large record", IpsBuilder().Plain(0, Bytes(65535, 'w')).Build(), 0},
      {"with the log on", IpsBuilder().Plain(0, "A").Plain(9, "B").Build(), 0x0100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::filesystem::create_symlink("/dev/full", dir / "game.smc");
    WriteFile(dir / "hack.ips", c.patch);
    EXPECT_EQ(Apply(dir / "game.smc", dir / "hack.ips", c.options), prBadTarget);
    EXPECT_EQ(CountRecordEvents(), 0);
    EXPECT_STREQ(PatchFailureCause(), "Not a regular file");
    EXPECT_EQ(State.PatchCount, 0);
  }
}

TEST(PatchRunErrors, WritePastAFileSizeLimitIsBadTarget) {
  constexpr uint32_t kLimit = 4096;
  const struct {
    const char* name;
    Bytes patch;
  } cases[] = {
      {"record wholly past the limit", IpsBuilder().Plain(5000, "x").Build()},
      {"record crossing the limit", IpsBuilder().Plain(4000, Bytes(200, 'c')).Build()},
      {"run crossing the limit", IpsBuilder().Run(4090, 100, 'r').Build()},
      {"good record, then one past the limit", IpsBuilder().Plain(0, "ok").Plain(kLimit, "!").Build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(Bytes(100, 't'), c.patch);
    // The child answers 0 only when the run failed with prBadTarget and said why.
    EXPECT_EQ(child::RunWithFileSizeLimit(kLimit, [&] {
                return Apply(scene.target, scene.patch) == prBadTarget &&
                               std::string(PatchFailureCause()) == "File too large"
                           ? 0
                           : 1;
              }),
              0);
  }
}

TEST(PatchRunReadOnly, OwnerWriteIsAddedAndKept) {
  const struct {
    mode_t before;
    mode_t after;  // before | owner write, the other bits as they were
  } modes[] = {{0444, 0644}, {0400, 0600}, {0555, 0755}, {0464, 0664}, {0644, 0644}};
  const struct {
    const char* name;
    Bytes patch;
    PatchResult expected;
  } runs[] = {
      {"successful run", IpsBuilder().Plain(0, "Z").Build(), prOk},
      {"failed run", "patch", prBadPatch},
  };
  for (const auto& m : modes) {
    for (const auto& r : runs) {
      SCOPED_TRACE(testing::Message() << r.name << ", mode 0" << std::oct << m.before);
      RunScene scene(kTarget, r.patch);
      ASSERT_EQ(::chmod(scene.target.c_str(), m.before), 0);
      EXPECT_EQ(Apply(scene.target, scene.patch), r.expected);
      EXPECT_EQ(FileMode(scene.target), m.after);
      if (r.expected == prOk) {
        EXPECT_EQ(ReadFile(scene.target), "Zbcdefgh");
      }
    }
  }
}

// Without root's override of permission bits the run can only patch a read-only
// target if write permission is given before the target is opened.
TEST(PatchRunReadOnly, PatchedWhenPermissionBitsHold) {
  RunScene scene(kTarget, IpsBuilder().Plain(0, "Z").Build());
  ASSERT_EQ(::chmod(scene.target.c_str(), 0444), 0);
  // The child reports the result, or 100 when the target was not patched.
  const int status = child::RunWithoutPermissionOverride([&] {
    const int32_t result = Apply(scene.target, scene.patch);
    return ReadFile(scene.target) == "Zbcdefgh" ? result : 100;
  });
  EXPECT_EQ(status, prOk);
  EXPECT_EQ(FileMode(scene.target), 0644u);
}

TEST(PatchRunRelease, NothingLeftOpenAfterAnyResult) {
  enum Setup { kBoth, kNoTarget, kNoPatch, kBackupBlocked, kTargetFull };
  const struct {
    const char* name;
    Bytes patch;
    int32_t options;
    PatchResult expected;
    Setup setup = kBoth;
  } cases[] = {
      {"success with both flags", IpsBuilder().Plain(0, "A").Run(2, 3, 'r').Build(), 0x0101, prOk},
      {"bad header", "PATCX", 0x0101, prBadPatch},
      {"patch cut after two records", IpsBuilder().Plain(0, "A").Plain(1, "B").Build(false) + "E", 0x0101, prBadPatch},
      {"patch missing", "", 0x0101, prPatchOpenFailed, kNoPatch},
      {"target missing", IpsBuilder().Plain(0, "A").Build(), 0x0101, prBadTarget, kNoTarget},
      {"backup blocked by a folder", IpsBuilder().Plain(0, "A").Build(), 0x0101, prBackupFailed, kBackupBlocked},
      {"target on a full disk", IpsBuilder().Plain(0, "A").Plain(1, "B").Build(), 0x0100, prBadTarget, kTargetFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / "game.smc";
    const std::string patch = dir / "hack.ips";
    if (c.setup == kTargetFull) {
      std::filesystem::create_symlink("/dev/full", target);
    } else if (c.setup != kNoTarget) {
      WriteFile(target, kTarget);
    }
    if (c.setup != kNoPatch) WriteFile(patch, c.patch);
    if (c.setup == kBackupBlocked) std::filesystem::create_directory(target + ".BAK");

    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Apply(target, patch, c.options), c.expected);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(State.PatchCount, 0);
    EXPECT_EQ(State.TargetStream, nullptr);
    EXPECT_EQ(State.PatchStream, nullptr);
    EXPECT_EQ(State.LogStream, nullptr);
    EXPECT_EQ(State.Callback, nullptr);
    EXPECT_TRUE(State.TargetPath.empty() && State.PatchPath.empty());
  }
}

}  // namespace
