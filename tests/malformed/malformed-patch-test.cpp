// Malformed BPS and UPS patches swept through the patch command on a plain target:
// every truncation of a small sound patch, and every one of its bytes damaged. The
// patch's own CRC32 is checked before anything changes, so each case must end with
// the bad-patch code, a cause, the target as it was and nothing left beside it.
// Every case runs in a forked child (POSIX), so that a crash or a hang is a
// failure of that case alone. The actions each reader refuses one by one are in
// tests/engine/formats-test.cpp.
#include <algorithm>
#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommandFiles.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

const Bytes kBase = "abcdefghijklmnop";

// Metadata "m=1" and every BPS action: SourceRead 2 (84), TargetRead "XY" (85),
// SourceCopy 4 from +6 (8E 8C), TargetCopy 4 from 0 (8F 80): "ab", "XY", "ghij",
// "abXY".
const Bytes kBps = WithChecksums("BPS1" + PatchNumber(16) + PatchNumber(12) + PatchNumber(3) + "m=1" +
                                     "\x84\x85XY\x8E\x8C\x8F\x80",
                                 kBase, "abXYghijabXY");
// Skip 2, XOR "cd" with 01 02 into "bf", the zero leaves "e"; skip 3 ("fgh"), XOR
// "i" with 20 into "I"; the file grows by four zeros.
const Bytes kUps = WithChecksums("UPS1" + PatchNumber(16) + PatchNumber(20) + PatchNumber(2) + "\x01\x02" +
                                     Bytes(1, '\0') + PatchNumber(3) + "\x20" + Bytes(1, '\0'),
                                 kBase, Bytes("abbfefgh") + "Ijklmnop" + Bytes(4, '\0'));

class SilentView : public PatchCommandView {
 public:
  void ShowError(const std::string&) override {}
  void ShowSuccess(const std::string&) override {}
  void BeginRun() override {}
  void EndRun() override {}
};

struct Seen {
  int64_t outcome = -1;
  int64_t code = -1;
  std::string cause;
  Bytes target;
  std::vector<std::string> names;
};

bool Observe(const Bytes& patch, const std::string& patchName, Seen& seen) {
  TempFolder dir;
  const child::ChildResult result = child::RunInChild(
      [&] {
        WriteFile(dir / "game.bin", kBase);
        WriteFile(dir / patchName, patch);
        SilentView view;
        CommandFiles services;
        const CommandResult run = RunPatchCommand(dir / "game.bin", dir / patchName, 0x0101, nullptr, view, services);
        child::Report report;
        report.PutInt(static_cast<int>(run.outcome));
        report.PutInt(run.code);
        report.Put(PatchFailureCause());
        report.Put(ReadFile(dir / "game.bin"));
        report.PutList(dir.Names());
        return report.Data();
      },
      10);
  if (!result.exitedNormally || result.status != 0) {
    ADD_FAILURE() << result.Describe();
    return false;
  }
  child::Report report(result.report);
  seen.outcome = report.GetInt();
  seen.code = report.GetInt();
  seen.cause = report.Get();
  seen.target = report.Get();
  seen.names = report.GetList();
  return true;
}

// A patch whose first four bytes are no known magic is refused as an IPS patch
// with a bad header always was, without a cause; any other gets one.
void ExpectRefused(const Bytes& patch, const std::string& patchName) {
  Seen seen;
  if (!Observe(patch, patchName, seen)) return;
  EXPECT_EQ(seen.outcome, static_cast<int>(CommandOutcome::Ran));
  EXPECT_EQ(seen.code, prBadPatch);
  const bool magic = patch.rfind("BPS1", 0) == 0 || patch.rfind("UPS1", 0) == 0;
  EXPECT_EQ(seen.cause.empty(), !magic) << seen.cause;
  EXPECT_EQ(seen.target, kBase);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"game.bin", patchName}));
}

TEST(MalformedPatches, SoundPatchesApply) {
  for (const auto& [patch, name, result] :
       {std::tuple{kBps, "hack.bps", Bytes("abXYghijabXY")},
        std::tuple{kUps, "hack.ups", Bytes("abbfefgh") + "Ijklmnop" + Bytes(4, '\0')}}) {
    SCOPED_TRACE(name);
    Seen seen;
    if (!Observe(patch, name, seen)) continue;
    EXPECT_EQ(seen.code, prOk) << seen.cause;
    EXPECT_EQ(seen.target, result);
  }
}

TEST(MalformedPatches, EveryTruncationAndEveryByteDamaged) {
  for (const auto& [patch, name] : {std::pair{kBps, "hack.bps"}, std::pair{kUps, "hack.ups"}}) {
    // Cuts that keep the magic: shorter ones are no known format, refused too.
    for (size_t size = 0; size < patch.size(); ++size) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(size) + " bytes");
      ExpectRefused(patch.substr(0, size), name);
    }
    for (size_t at = 0; at < patch.size(); ++at) {
      SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at) + " damaged");
      Bytes damaged = patch;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
      ExpectRefused(damaged, name);
    }
  }
}

}  // namespace
