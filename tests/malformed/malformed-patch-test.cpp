// Malformed BPS, UPS and PPF patches swept through the patch command on a plain target:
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

// PPF carries no checksum of its own: the reader reads the whole patch through
// before the first write, so each of these is refused with the file as it was.
// The fields: magic, encoding byte, a 50-byte description, then for PPF3 image
// type, block check flag, undo flag and an unused byte; records of an offset (4
// bytes, 8 in PPF3), a length byte and the data.
TEST(MalformedPatches, PpfRefusedWithACauseAndNothingChanged) {
  const Bytes description(50, ' ');
  const Bytes v1 = "PPF10" + Bytes(1, '\0') + description;
  const Bytes v2 = "PPF20" + Bytes(1, '\1') + description + Bytes("\x10\x00\x00\x00", 4) + Bytes(1024, 'b');
  const Bytes v3 = "PPF30" + Bytes(1, '\2') + description + Bytes(4, '\0');
  const Bytes record3 = Bytes(8, '\0') + Bytes("\x02XY", 3);  // "XY" at 0
  const struct {
    const char* why;
    Bytes patch;
  } cases[] = {
      {"PPF1 record cut in its offset", v1 + Bytes("\x01\x00\x00\x00\x01Z\x02\x00", 8)},
      {"PPF1 record cut in its data", v1 + Bytes("\x01\x00\x00\x00\x04" "ab", 7)},
      {"PPF2 cut in its block check", v2.substr(0, v2.size() - 1)},
      {"PPF3 record cut in its length", v3 + record3 + Bytes(8, '\0')},
      {"PPF3 offset past 63 bits", v3 + record3 + Bytes(7, '\0') + Bytes("\x80\x01Z", 3)},
      {"PPF3 record running past 64 bits", v3 + record3 + Bytes(8, '\xFF') + Bytes("\x02ZZ", 3)},
      {"PPF3 undo data cut short", "PPF30" + Bytes(1, '\2') + description + Bytes("\x00\x00\x01\x00", 4) + record3 + "x"},
      {"PPF3 diz length past the patch", v3 + record3 + "@BEGIN_FILE_ID.DIZ" "d" "@END_FILE_ID.DIZ" + Bytes("\xFF\x00", 2)},
      {"PPF2 diz length beside its start", v2 + Bytes("\x00\x00\x00\x00\x01Q", 6) + "@BEGIN_FILE_ID.DIZ" "diz" +
                                               "@END_FILE_ID.DIZ" + Bytes("\x02\x00\x00\x00", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Seen seen;
    if (!Observe(c.patch, "hack.ppf", seen)) continue;
    EXPECT_EQ(seen.outcome, static_cast<int>(CommandOutcome::Ran));
    EXPECT_EQ(seen.code, prBadPatch);
    EXPECT_NE(seen.cause, "");
    EXPECT_EQ(seen.target, kBase);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"game.bin", "hack.ppf"}));
  }
}

}  // namespace
