// ApplyPatches: the events of a run of several patches, which patch a failure is
// told at, a BPS or UPS patch after the first read against what the patches before
// it made even where the caller names a safety copy of the original, and a ZIP
// target extracted and compressed once for the whole chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#ifdef _WIN32
#include <io.h>
#endif
#include <vector>

#include "ChainPatches.h"
#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "RecordWriter.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
using namespace chaintest;

namespace {

const Bytes kOriginal = NoiseBytes(8192, 7);

int32_t ApplyChain(const std::string& target, const std::vector<std::string>& patches, int32_t options = 0) {
  std::vector<std::vector<char>> copies;
  std::vector<char*> paths;
  for (const std::string& patch : patches) copies.emplace_back(patch.begin(), patch.end());
  for (auto& copy : copies) {
    copy.push_back('\0');
    paths.push_back(copy.data());
  }
  std::vector<char> targetCopy(target.begin(), target.end());
  targetCopy.push_back('\0');
  RecordedEvents().clear();
  return ApplyPatches(targetCopy.data(), paths.data(), static_cast<int32_t>(paths.size()), options, RecordEvent);
}

// Each patch of a chain is announced with its position and the number of
// patches, before its own opening; records are numbered from 0 in each patch.
// A run of one patch announces nothing, as it never has.
TEST(ChainRun, EachPatchIsAnnouncedAndNumbersItsRecords) {
  TempFolder dir;
  const std::string target = dir / "game.bin";
  WriteFile(target, kOriginal);
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Ips, Kind::Ips32};
  const std::vector<std::string> patches = WriteChain(dir, kinds, MakeChain(kinds, kOriginal));

  ASSERT_EQ(ApplyChain(target, patches), prOk);

  std::vector<ProgressEventRecord> announced;
  std::vector<int32_t> recordNumbers;
  for (const auto& e : RecordedEvents()) {
    if (e.kind == pePatch) announced.push_back(e);
    if (e.kind == peRecord) recordNumbers.push_back(e.number);
  }
  EXPECT_EQ(announced, (std::vector<ProgressEventRecord>{{1, 3, 0, pePatch}, {2, 3, 0, pePatch}, {3, 3, 0, pePatch}}));
  EXPECT_EQ(recordNumbers, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(RecordedEvents().front(), Opening());
  EXPECT_EQ(PatchFailedAt(), 0);

  WriteFile(target, kOriginal);
  ASSERT_EQ(ApplyChain(target, {patches[0]}), prOk);
  for (const auto& e : RecordedEvents()) EXPECT_NE(e.kind, pePatch);
}

// The run stops at the first patch that fails and says which; the patches after
// it are never opened.
TEST(ChainRun, TellsWhichPatchFailed) {
  TempFolder dir;
  const std::string target = dir / "game.bin";
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Bps, Kind::Ups};
  const std::vector<std::string> patches = WriteChain(dir, kinds, MakeChain(kinds, kOriginal));
  const struct {
    const char* name;
    std::vector<std::string> patches;
    int32_t code;
    int32_t failedAt;
  } cases[] = {
      {"second patch missing", {patches[0], dir / "none.bps", patches[2]}, prPatchOpenFailed, 2},
      {"third patch's base skipped", {patches[0], patches[2]}, prWrongBase, 2},
      {"the BPS patch twice", {patches[0], patches[1], patches[1]}, prAlreadyPatched, 3},
      {"the target itself bad", {patches[0], patches[1]}, prBadTarget, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == prBadTarget) {
      std::filesystem::remove(target);
    } else {
      WriteFile(target, kOriginal);
    }
    EXPECT_EQ(ApplyChain(target, c.patches), c.code);
    EXPECT_EQ(PatchFailedAt(), c.failedAt);
  }
}

// The caller's safety copy holds the original; a BPS or UPS patch after the first
// copies from what the patches before it made, not from that copy.
TEST(ChainRun, LaterPatchesReadWhatTheEarlierOnesMade) {
  TempFolder dir;
  const std::string target = dir / "game.bin";
  const std::string copy = dir / "game.bin.tmp";
  WriteFile(target, kOriginal);
  WriteFile(copy, kOriginal);
  const std::vector<Kind> kinds = {Kind::Bps, Kind::Ups, Kind::Bps, Kind::Ups};
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  const std::vector<std::string> patches = WriteChain(dir, kinds, steps);
  FILE* held = std::fopen(copy.c_str(), "rb");
  ASSERT_NE(held, nullptr);
  // The system handle, as the patch command passes it: a descriptor, or a HANDLE.
#ifdef _WIN32
  UseSafetyCopy(static_cast<intptr_t>(_get_osfhandle(_fileno(held))));
#else
  UseSafetyCopy(fileno(held));
#endif

  EXPECT_EQ(ApplyChain(target, patches), prOk);
  std::fclose(held);

  EXPECT_TRUE(ReadFile(target) == steps.back().to);
  EXPECT_TRUE(ReadFile(copy) == kOriginal);
  EXPECT_EQ(PatchVerifiedNote(), "The result was verified: CRC32 " + [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", Crc32(steps.back().to));
    return std::string(text);
  }() + ".");
}

// A chain of IPS patches carries its records from patch to patch in the record
// cache and writes them out once: later records over earlier ones, a cut in the
// middle of the chain, records past the end, a checked patch after them (which
// reads the file itself), and caches so small that they go out mid-patch.
TEST(ChainRun, IpsRecordsCarriedFromPatchToPatchReachTheFile) {
  const Bytes original = NoiseBytes(40000, 3);
  const std::vector<Bytes> ips = {
      IpsBuilder().Plain(100, "first").Plain(30000, Bytes(5000, 'a')).Run(9000, 4000, 'r').Build(),
      IpsBuilder().Plain(102, "SECOND").Plain(32000, "over a").Plain(45000, "past the end").Build(),
      // Cut to 35,000 bytes by the bytes after EOF.
      IpsBuilder().Plain(9500, "third").Build() + Bytes("\x00\x88\xB8", 3),
      IpsBuilder().Plain(34990, "grows it again").Run(20, 3, 'z').Build(),
  };
  for (const size_t cacheSize : {size_t{0}, size_t{4096}, size_t{3 * 4096}}) {
    for (const bool checkedLast : {false, true}) {
      SCOPED_TRACE(testing::Message() << "cache of " << cacheSize << (checkedLast ? ", a BPS patch last" : ""));
      TempFolder dir;
      const std::string target = dir / "game.bin";
      WriteFile(target, original);
      std::vector<std::string> patches;
      Bytes expected = original;
      for (size_t i = 0; i < ips.size(); ++i) {
        patches.push_back(dir / ("p" + std::to_string(i) + ".ips"));
        WriteFile(patches.back(), ips[i]);
        expected = ApplyModel(expected, ips[i]);
      }
      if (checkedLast) {
        const Step bps = MakeStep(Kind::Bps, expected, 5);
        patches.push_back(dir / "last.bps");
        WriteFile(patches.back(), bps.patch);
        expected = bps.to;
      }
      engine::SetRecordCacheSize(cacheSize);
      EXPECT_EQ(ApplyChain(target, patches), prOk) << PatchFailureCause();
      engine::SetRecordCacheSize(0);
      const Bytes after = ReadFile(target);
      EXPECT_EQ(after.size(), expected.size());
      EXPECT_TRUE(after == expected);
    }
  }
}

int Extracts = 0;
int Compressions = 0;
// Counted at each step's end (its whole done).
void CountSteps(int32_t step, int64_t done, int64_t total) {
  if (done != total) return;
  Extracts += step == skExtract;
  Compressions += step == skCompress;
}

// A ZIP target is extracted once before the first patch and compressed once after
// the last, whatever the number of patches.
TEST(ChainRun, ZipTargetExtractedAndCompressedOnce) {
  for (const size_t count : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(testing::Message() << count << " patches");
    TempFolder dir;
    const std::string target = dir / "game.zip";
    WriteZip(target, {{"game.bin", kOriginal}, {"readme.txt", "keep me"}});
    std::vector<Kind> kinds(count, Kind::Ips);
    if (count > 1) kinds[2] = Kind::Bps;
    const std::vector<Step> steps = MakeChain(kinds, kOriginal);
    const std::vector<std::string> patches = WriteChain(dir, kinds, steps);
    Extracts = Compressions = 0;
    SetStepCallback(CountSteps);

    EXPECT_EQ(ApplyChain(target, patches), prOk);
    SetStepCallback(nullptr);

    EXPECT_EQ(Extracts, 1);
    EXPECT_EQ(Compressions, 1);
    int closings = 0;
    for (const auto& e : RecordedEvents()) closings += e.kind == peClosing;
    EXPECT_EQ(closings, 1);
    const auto entries = ReadZip(target);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].data == steps.back().to);
    EXPECT_EQ(entries[1].data, "keep me");
  }
}

}  // namespace
