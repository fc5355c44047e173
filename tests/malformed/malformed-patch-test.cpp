// Malformed BPS, UPS, PPF and VCDIFF patches swept through the patch command on a plain target:
// every truncation of a small sound patch, and every one of its bytes damaged. The
// patch's own CRC32 is checked before anything changes, so each case must end with
// the bad-patch code, a cause, the target as it was and nothing left beside it.
// VCDIFF has no checksum of its own: a damaged byte may leave a patch that reads
// well and makes something else, which its window's Adler-32 then refuses (the
// original restored); a damaged application header changes nothing at all.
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
#include "VcdiffBuilder.h"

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

// A window over the base: COPY 4 from 0 in place, ADD "XY", COPY 6 from 6, RUN of
// four "m" over "mnop", and a COPY of the window's own "XYgh" at the end.
const vcdiff::Window kVcdiffWindow = [] {
  using namespace vcdiff;
  Window w;
  w.indicator = kSource | kAdler;
  w.segmentSize = 16;
  w.output = "abcdXYghijklmmmmXYgh";
  w.data = "XYm";
  w.inst = CopyCode(4, 0) + AddCode(2) + CopyCode(6, 0) + RunCode(4) + CopyCode(4, 0);
  w.addr = Int(0) + Int(6) + Int(20);
  return w;
}();
const Bytes kVcdiff = vcdiff::Patch({kVcdiffWindow}, 0x04, vcdiff::Int(4) + "g//b");

// The same window with its sections compressed as xdelta compresses them with
// LZMA (all three, or the ones given); `dataAdjust` is added to the data's
// decoded size, `tail` follows its compressed bytes.
Bytes CompressedVcdiff(uint8_t which = 7, int dataAdjust = 0, const Bytes& tail = "") {
  vcdiff::LzmaPieces lzma;
  vcdiff::Window w = lzma.Compress(kVcdiffWindow, which & 6);
  w.compressed = which;
  if (which & 1) w.data = lzma.Piece(0, w.data, dataAdjust) + tail;
  return vcdiff::Patch({w}, 0x01, Bytes(1, '\x02'));
}

bool IsVcdiff(const Bytes& patch) { return patch.rfind(Bytes("\xD6\xC3\xC4\x00", 4), 0) == 0; }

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
  const bool magic = patch.rfind("BPS1", 0) == 0 || patch.rfind("UPS1", 0) == 0 || IsVcdiff(patch);
  EXPECT_EQ(seen.cause.empty(), !magic) << seen.cause;
  EXPECT_EQ(seen.target, kBase);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"game.bin", patchName}));
}

TEST(MalformedPatches, SoundPatchesApply) {
  for (const auto& [patch, name, result] :
       {std::tuple{kBps, "hack.bps", Bytes("abXYghijabXY")},
        std::tuple{kUps, "hack.ups", Bytes("abbfefgh") + "Ijklmnop" + Bytes(4, '\0')},
        std::tuple{kVcdiff, "hack.xdelta", Bytes("abcdXYghijklmmmmXYgh")},
        std::tuple{CompressedVcdiff(), "hack.xdelta", Bytes("abcdXYghijklmmmmXYgh")}}) {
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

// Every cut of a VCDIFF patch is refused: its one window is then incomplete, or
// missing. Every damaged byte is refused with the original kept (restored after
// an Adler-32 failure), or changes nothing the patch makes.
TEST(MalformedPatches, VcdiffEveryTruncationAndEveryByteDamaged) {
  for (const Bytes& patch : {kVcdiff, CompressedVcdiff()}) {
    for (size_t size = 0; size < patch.size(); ++size) {
      SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
      ExpectRefused(patch.substr(0, size), "hack.xdelta");
    }
    for (size_t at = 0; at < patch.size(); ++at) {
      SCOPED_TRACE("byte " + std::to_string(at) + " damaged");
      Bytes damaged = patch;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
      Seen seen;
      if (!Observe(damaged, "hack.xdelta", seen)) continue;
      if (seen.code == prOk) {
        EXPECT_EQ(seen.target, "abcdXYghijklmmmmXYgh");
      } else {
        EXPECT_TRUE(seen.code == prBadPatch || seen.code == prWrongBase || seen.code == prResultMismatch) << seen.code;
        EXPECT_EQ(seen.cause.empty(), !IsVcdiff(damaged)) << seen.cause;
        EXPECT_EQ(seen.target, kBase);
        // A window's checksum fails after the backup and the log are made, as a
        // BPS result's does; everything else is refused before.
        if (seen.code != prResultMismatch) {
          EXPECT_EQ(seen.names, (std::vector<std::string>{"game.bin", "hack.xdelta"}));
        }
      }
    }
  }
}

TEST(MalformedPatches, VcdiffFaultsNamedInTheirCause) {
  using namespace vcdiff;
  const Bytes head = Bytes("\xD6\xC3\xC4\x00\x00", 5);
  const Bytes lzma = Bytes("\xD6\xC3\xC4\x00\x01\x02", 6);
  const Bytes cutSection = CompressedVcdiff(1);
  const struct {
    const char* name;
    Bytes patch;
    const char* cause;
    PatchResult code = prBadPatch;
  } cases[] = {
      {"window size beyond 64 bits", head + Bytes(1, '\0') + Bytes(10, '\xFF') + Bytes(1, '\x01'), "larger than 64 bits"},
      {"segment past any file's end", head + Bytes(1, '\x01') + Int(16) + Int(UINT64_MAX - 3), "beyond any file's end"},
      {"window larger than VCDIFF allows", head + Bytes(1, '\0') + Int(9) + Int(uint64_t{1} << 32) + Bytes(4, '\0'),
       "larger than VCDIFF allows"},
      {"sections larger than a window may hold", head + Bytes(1, '\0') + Int(12) + Int(1) + Bytes(1, '\0') +
                                                     Int(uint64_t{33} << 20) + Int(0) + Int(0),
       "more than 32 MiB"},
      {"a decoded section larger than a window may hold",
       lzma + Bytes(1, '\0') + Int(10) + Int(1) + Bytes(1, '\x01') + Int(5) + Int(0) + Int(0) + Int(uint64_t{33} << 20) + "a",
       "more than 32 MiB"},
      // The file is 16 bytes: the wrong base, refused before anything changes.
      {"segment past the file's end", Patch({[] {
                                              Window w = kVcdiffWindow;
                                              w.segmentAt = 1;
                                              return w;
                                            }()}),
       "the patch reads 17 bytes", prWrongBase},
      {"COPY beyond what is decoded", Patch({[] {
                                              Window w = kVcdiffWindow;
                                              w.addr = Int(0) + Int(6) + Int(36);
                                              return w;
                                            }()}),
       "at or past what the window has decoded"},
      {"COPY HERE before the segment", Patch({[] {
                                               Window w = kVcdiffWindow;
                                               w.inst = CopyCode(4, 1);
                                               w.addr = Int(17);
                                               return w;
                                             }()}),
       "before the window's segment"},
      {"section cut short", kVcdiff.substr(0, kVcdiff.size() - 2), "the patch ends inside a window's"},
      {"LZMA going on past its section's size", CompressedVcdiff(1, -1), "goes on past the size it gives"},
      {"LZMA ending before its section's size", CompressedVcdiff(1, 1), "ends before the size it gives"},
      {"LZMA section with bytes after its end", CompressedVcdiff(1, 0, "junk"), "the LZMA data section "},
      {"LZMA stream damaged", [&] {
         Bytes p = cutSection;
         const size_t at = p.find(Bytes("\xFD" "7zXZ", 5));
         p[at + 7] ^= 0x10;  // the stream flags, under the header's CRC32
         return p;
       }(), "the LZMA data section is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    if (!Observe(c.patch, "hack.xdelta", seen)) continue;
    EXPECT_EQ(seen.code, c.code) << seen.cause;
    EXPECT_NE(seen.cause.find(c.cause), std::string::npos) << seen.cause;
    EXPECT_EQ(seen.target, kBase);
  }
}

}  // namespace
