// A run of several patches killed at each step of its file work: the next run
// undoes it (or finds it finished), so the file is exactly the original or
// exactly what the whole chain makes, never a file with only some patches in,
// and nothing of the runs is left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ChainPatches.h"
#include "CliRunner.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace chaintest;

namespace {

// Several copy blocks, so that the copies have steps of their own.
const Bytes kGame = NoiseBytes(150 * 1024, 41);
const std::vector<Kind> kKinds = {Kind::Ips, Kind::Bps, Kind::Ups, Kind::Ips32};

struct Scene {
  TempFolder dir;
  std::string folder = dir / "files";
  bool zip;
  std::string target;
  std::vector<std::string> patches;
  std::string badPatch = dir / "bad.ips";
  Bytes result;

  explicit Scene(bool isZip) : zip(isZip), target(folder + (isZip ? "/game.zip" : "/game.bin")) {
    ::mkdir(folder.c_str(), 0755);
    const std::vector<Step> steps = MakeChain(kKinds, kGame);
    for (size_t i = 0; i < steps.size(); ++i) {
      patches.push_back(dir / ("p" + std::to_string(i + 1) + Extension(kKinds[i])));
      WriteFile(patches.back(), steps[i].patch);
    }
    result = steps.back().to;
    // Ends inside its second record.
    WriteFile(badPatch, IpsBuilder().Plain(0, "BROKEN").Raw(Bytes("\x00\x10", 2)).Build(false));
    if (zip) {
      WriteZip(target, {{"GAME.BIN", kGame}, {"README.TXT", "notes", 0}});
    } else {
      WriteFile(target, kGame);
    }
  }
  Bytes Content() const { return zip ? ReadZip(target).at(0).data : ReadFile(target); }
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    const std::string base = zip ? "game.zip" : "game.bin";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name != base && name != base + ".BAK" && name != base + ".LOG.TXT") strays.push_back(name);
    }
    return strays;
  }
};

Outcome RunOn(const Scene& scene, const std::vector<std::string>& args,
              std::vector<std::pair<std::string, std::string>> environment = {}) {
  return RunCli(Launch{.args = args, .folder = scene.folder, .environment = std::move(environment)});
}

// The chain succeeds, or fails at its last patch after the others changed the
// file; SIGKILL comes at each step of the run in turn.
TEST(ChainSafety, KilledAtEveryStepTheNextRunUndoesOrFinds) {
  for (bool zip : {false, true}) {
    for (bool failing : {false, true}) {
      int points = 0, undone = 0;
      for (int step = 1; step < 5000; ++step) {
        Scene scene(zip);
        std::vector<std::string> args = {"--backup", "--log", scene.target};
        args.insert(args.end(), scene.patches.begin(), scene.patches.end());
        if (failing) args.push_back(scene.badPatch);
        const Outcome killed = RunOn(scene, args, {{"VARNEL_STOP_AT_STEP", std::to_string(step)}});
        if (killed.status != 128 + SIGKILL) {
          EXPECT_EQ(killed.status, failing ? prBadPatch : 0) << killed.err;  // past the last step
          break;
        }
        ++points;
        SCOPED_TRACE(testing::Message() << (zip ? "ZIP" : "plain") << (failing ? " failing" : "")
                                        << " chain killed at step " << step);
        const Outcome next = RunOn(scene, {scene.target, scene.badPatch});
        EXPECT_EQ(next.status, prBadPatch) << next.err;
        const bool wasUndone = next.err.find("An interrupted run was undone") != std::string::npos;
        undone += wasUndone;
        const Bytes content = scene.Content();
        const bool original = content == kGame;
        const bool patched = !failing && content == scene.result;
        EXPECT_TRUE(original || patched) << "the file is neither the original nor what the chain makes";
        if (killed.out.find(PatchResultMessage(prOk)) != std::string::npos) {
          EXPECT_TRUE(patched) << "the killed run reported success";
        }
        EXPECT_EQ(scene.Strays(), std::vector<std::string>{}) << "left behind";
        if (zip) {
          // The other entries are still there, whichever file is left.
          const auto entries = ReadZip(scene.target);
          ASSERT_EQ(entries.size(), 2u);
          EXPECT_EQ(entries[1].data, "notes");
        }
      }
      std::printf("%s target, %s chain: %d kill points, %d undone by the next run\n", zip ? "ZIP" : "plain",
                  failing ? "failing" : "succeeding", points, undone);
      EXPECT_GE(points, 20);
    }
  }
}

}  // namespace
