// varnel-cli with several patches: chains of mixed formats applied in one run, a
// failure at each position that puts the original back byte for byte and names
// the patch, one backup of the original and one log, and --info on a chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChainPatches.h"
#include "CliRunner.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace clicases;
using namespace chaintest;

namespace {

const Bytes kOriginal = NoiseBytes(4096, 29);

const std::vector<std::vector<Kind>> kChains = {
    {Kind::Ips, Kind::Bps},
    {Kind::Bps, Kind::Ups},
    {Kind::Ups, Kind::Ips32, Kind::Bps},
    {Kind::Ips32, Kind::Ips, Kind::Ups, Kind::Bps},
    {Kind::Ips, Kind::Bps, Kind::Ups, Kind::Ips32, Kind::Bps},
};

// Every chain makes what its last step makes, in one run that leaves a backup of
// the original and one log with each patch's section in turn.
TEST(CliChain, MixedFormatsAppliedInOrderInOneRun) {
  for (const auto& kinds : kChains) {
    SCOPED_TRACE(testing::Message() << kinds.size() << " patches");
    TempFolder dir;
    const std::string target = dir / "game.bin";
    WriteFile(target, kOriginal);
    const std::vector<Step> steps = MakeChain(kinds, kOriginal);
    const std::vector<std::string> patches = WriteChain(dir, kinds, steps);
    std::vector<std::string> args = {"--backup", "--log", target};
    args.insert(args.end(), patches.begin(), patches.end());

    const Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(kSuccess)) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadFile(target) == steps.back().to);
    EXPECT_TRUE(ReadFile(target + ".BAK") == kOriginal) << "the backup is of the original";
    EXPECT_FALSE(HasSafetyCopy(dir));
    const Bytes log = ReadFile(target + ".LOG.TXT");
    size_t at = 0;
    for (size_t i = 0; i < patches.size(); ++i) {
      const std::string heading =
          "Patch " + std::to_string(i + 1) + " of " + std::to_string(patches.size()) + ": " + patches[i] + "\n";
      const size_t found = log.find(heading, at);
      EXPECT_NE(found, std::string::npos) << heading << "in order";
      if (found != std::string::npos) at = found + heading.size();
    }
    // Each section counts its records; the one footer, at the end, all of them.
    size_t sections = 0;
    uint64_t records = 0;
    for (size_t f = log.find("\nRecords applied: "); f != std::string::npos; f = log.find("\nRecords applied: ", f + 1)) {
      ++sections;
      records += std::stoull(log.substr(f + 18));
    }
    EXPECT_EQ(sections, patches.size());
    EXPECT_TRUE(log.ends_with("\n \nNumber of patches: " + std::to_string(records) + "\n")) << log;
    EXPECT_EQ(log.find("Number of patches:"), log.rfind("Number of patches:"));
  }
}

// The broken forms a patch of a chain may take, and the status it ends the run with.
enum class Fault { Damaged, WrongBase, Cut };

// A failure at each position of a five-patch chain puts the original back byte for
// byte, and the message names the patch by its position and path.
TEST(CliChain, AFailureAtEachPositionRestoresTheOriginal) {
  const std::vector<Kind> kinds = kChains.back();
  const struct {
    const char* name;
    Fault fault;
    int status;
  } faults[] = {
      // A BPS or UPS patch with a byte changed fails its own CRC32; an IPS patch
      // cut in a record is not valid.
      {"damaged", Fault::Damaged, prBadPatch},
      // A BPS or UPS made for the original, not for what the patches before it
      // make (for the first patch: made for another file).
      {"wrong base", Fault::WrongBase, prWrongBase},
      {"cut short", Fault::Cut, prBadPatch},
  };
  for (const auto& f : faults) {
    for (size_t failing = 0; failing < kinds.size(); ++failing) {
      const bool checked = kinds[failing] == Kind::Bps || kinds[failing] == Kind::Ups;
      if (f.fault == Fault::WrongBase && !checked) continue;
      SCOPED_TRACE(testing::Message() << f.name << " patch at position " << failing + 1);
      TempFolder dir;
      const std::string target = dir / "game.bin";
      WriteFile(target, kOriginal);
      const std::vector<Step> steps = MakeChain(kinds, kOriginal);
      std::vector<std::string> patches = WriteChain(dir, kinds, steps);
      Bytes bad = steps[failing].patch;
      switch (f.fault) {
        case Fault::Damaged:
          if (checked) {
            bad[bad.size() / 2] ^= 0x01;
          } else {
            bad = bad.substr(0, 9);  // inside the first record
          }
          break;
        case Fault::WrongBase:
          bad = MakeStep(kinds[failing], failing == 0 ? NoiseBytes(4096, 30) : kOriginal, 1).patch;
          break;
        case Fault::Cut:
          bad = bad.substr(0, bad.size() - 3);
          break;
      }
      WriteFile(patches[failing], bad);
      std::vector<std::string> args = {"--log", target};
      args.insert(args.end(), patches.begin(), patches.end());

      const Outcome run = RunCli(dir, args);

      EXPECT_EQ(run.status, f.status) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(ReadFile(target) == kOriginal) << "the original, byte for byte";
      EXPECT_NE(run.err.find("\nPatch " + std::to_string(failing + 1) + " of 5 failed: " + patches[failing] + "\n"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(HasSafetyCopy(dir));
      // A log whose footer is there belongs to a run that succeeded.
      if (failing > 0) {
        EXPECT_EQ(ReadFile(target + ".LOG.TXT").find("Number of patches:"), std::string::npos);
      }
    }
  }
}

// Files that cannot take part refuse the whole run before anything is changed:
// a patch that does not exist, or the target given again as a patch.
TEST(CliChain, AMissingOrSamePatchChangesNothing) {
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Bps, Kind::Ips};
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "target given as a patch" : "missing patch");
    TempFolder dir;
    const std::string target = dir / "game.bin";
    WriteFile(target, kOriginal);
    std::vector<std::string> patches = WriteChain(dir, kinds, MakeChain(kinds, kOriginal));
    patches[2] = same ? target : dir / "nothing.ips";
    const auto before = dir.Names();
    std::vector<std::string> args = {"--backup", target};
    args.insert(args.end(), patches.begin(), patches.end());

    const Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, same ? 64 : 66) << run.err;
    EXPECT_EQ(run.err, std::string(same ? kSameFileMessage : kMissingFileMessage) + "\n");
    EXPECT_TRUE(ReadFile(target) == kOriginal);
    EXPECT_EQ(dir.Names(), before);
  }
}

// A ZIP target takes the whole chain in its first entry; the other entries are
// carried over.
TEST(CliChain, ZipTargetTakesTheWholeChain) {
  const std::vector<Kind> kinds = {Kind::Ups, Kind::Ips, Kind::Bps};
  TempFolder dir;
  const std::string target = dir / "game.zip";
  WriteZip(target, {{"game.bin", kOriginal}, {"readme.txt", "keep me"}});
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  std::vector<std::string> args = {target};
  for (const std::string& patch : WriteChain(dir, kinds, steps)) args.push_back(patch);
  const auto before = dir.Names();

  const Outcome run = RunCli(dir, args);

  EXPECT_EQ(run.status, 0) << run.err;
  const auto entries = ReadZip(target);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].data == steps.back().to);
  EXPECT_EQ(entries[1].data, "keep me");
  EXPECT_EQ(dir.Names(), before);
}

// --info TARGET PATCH...: each patch in turn, its base checked against what the
// patches before it make where that can be told; the old form PATCH TARGET still
// works, told by the first file's content.
TEST(CliChain, InfoTellsEachPatchsBase) {
  TempFolder dir;
  const std::string target = dir / "game.bin";
  WriteFile(target, kOriginal);
  const std::vector<Kind> kinds = {Kind::Bps, Kind::Ups, Kind::Ips, Kind::Bps};
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  const std::vector<std::string> patches = WriteChain(dir, kinds, steps);
  std::vector<std::string> args = {"--info", target};
  args.insert(args.end(), patches.begin(), patches.end());

  const Outcome run = RunCli(dir, args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Patch 1 of 4: " + patches[0] + "\nFormat: BPS\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The file is the one the patch was made for.\n\nPatch 2 of 4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("What the patches before it make is the one the patch was made for.\n\nPatch 3 of 4"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("cannot be told before they are applied"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadFile(target) == kOriginal);

  // The UPS patch given where the BPS one's result is not its base.
  const Outcome wrong = RunCli(dir, {"--info", target, patches[1]});
  EXPECT_EQ(wrong.status, prWrongBase);
  const Outcome skipped = RunCli(dir, {"--info", target, patches[0], patches[3]});
  EXPECT_EQ(skipped.status, prWrongBase);
  EXPECT_NE(skipped.out.find("What the patches before it make is not the one the patch was made for.\n"),
            std::string::npos)
      << skipped.out;

  // Two files: the patch first as before, or the target first.
  const Outcome old = RunCli(dir, {"--info", patches[0], target});
  EXPECT_EQ(old.status, 0);
  EXPECT_TRUE(old.out.starts_with("Format: BPS\n")) << old.out;
  const Outcome chain = RunCli(dir, {"--info", target, patches[0]});
  EXPECT_EQ(chain.status, 0);
  EXPECT_TRUE(chain.out.starts_with("Patch 1 of 1: " + patches[0] + "\n")) << chain.out;
}

}  // namespace

namespace {

// --all-entries: every patch entry of a ZIP patch, in the order of its directory,
// each a patch of the chain; other entries are left out. Without it the archive's
// first patch entry is the patch, as always.
TEST(CliChain, AllEntriesOfAZipPatchInDirectoryOrder) {
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Bps, Kind::Ups};
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  const std::vector<ZipEntry> entries = {{"readme.txt", "not a patch"},
                                         {"1-translation.IPS", steps[0].patch},
                                         {"docs/notes.txt", "nor this"},
                                         {"2-fix.bps", steps[1].patch},
                                         {"3-restore.ups", steps[2].patch}};
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "all entries" : "first entry");
    TempFolder dir;
    const std::string target = dir / "game.bin";
    WriteFile(target, kOriginal);
    WriteZip(dir / "hacks.zip", entries);
    std::vector<std::string> args = {"--log", target, dir / "hacks.zip"};
    if (all) args.insert(args.begin(), "--all-entries");

    const Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(target) == (all ? steps[2].to : steps[0].to));
    const Bytes log = ReadFile(target + ".LOG.TXT");
    EXPECT_EQ(log.find("Patch 2 of 3: " + dir / "hacks.zip" + " (2-fix.bps)\n") != std::string::npos, all) << log;
  }

  // A damaged entry is named by its archive and its name; the original is put back.
  TempFolder dir;
  const std::string target = dir / "game.bin";
  WriteFile(target, kOriginal);
  std::vector<ZipEntry> damaged = entries;
  damaged[3].data[damaged[3].data.size() / 2] ^= 1;
  WriteZip(dir / "hacks.zip", damaged);
  WriteFile(dir / "last.ips", IpsBuilder().Plain(0, "x").Build());
  const Outcome run = RunCli(dir, {"--all-entries", target, dir / "hacks.zip", dir / "last.ips"});
  EXPECT_EQ(run.status, prBadPatch);
  EXPECT_NE(run.err.find("\nPatch 2 of 4 failed: " + dir / "hacks.zip" + " (2-fix.bps)\n"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFile(target) == kOriginal);
}

}  // namespace
