// Runs that are killed, stopped by a signal, or started side by side on one target:
// the original is never lost, a dead run is undone by the next one, and two runs
// never both think they patched the file while one patch is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ios>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "CliRunner.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// A target of several copy blocks, so that copies have steps of their own.
const Bytes kGame = NoiseBytes(200 * 1024, 11);
const Bytes kPatch = [] {
  IpsBuilder ips;
  for (uint32_t i = 0; i < 12; ++i) ips.Plain(i * 9000, "PATCHED-" + std::to_string(i));
  return ips.Run(150000, 3000, 0x42).Plain(210000, "grown").Build();
}();
// Ends inside its second record: every run with it fails after changing the target.
const Bytes kBadPatch = IpsBuilder().Plain(0, "BROKEN").Raw(Bytes("\x00\x10", 2)).Build(false);

struct Scene {
  TempFolder dir;
  std::string folder = dir / "files";
  bool zip;
  std::string target;
  std::string patch = dir / "hack.ips";
  std::string badPatch = dir / "bad.ips";

  explicit Scene(bool isZip) : zip(isZip), target(folder + (isZip ? "/game.zip" : "/game.bin")) {
    ::mkdir(folder.c_str(), 0755);
    WriteFile(patch, kPatch);
    WriteFile(badPatch, kBadPatch);
    Reset();
  }
  void Reset() const {
    if (zip) {
      WriteZip(target, {{"GAME.BIN", kGame}, {"README.TXT", "notes", 0}});
    } else {
      WriteFile(target, kGame);
    }
  }
  // The patched file's content: the first entry of an archive.
  Bytes Content() const { return zip ? ReadZip(target).at(0).data : ReadFile(target); }
  // Everything in the target's folder but the target, its backup and its log.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const std::string& name : TempFolderNames(folder)) {
      const std::string base = zip ? "game.zip" : "game.bin";
      if (name != base && name != base + ".BAK" && name != base + ".LOG.TXT") strays.push_back(name);
    }
    return strays;
  }
  static std::vector<std::string> TempFolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

Outcome RunOn(const Scene& scene, const std::vector<std::string>& args,
            std::vector<std::pair<std::string, std::string>> environment = {}) {
  return RunCli(Launch{.args = args, .folder = scene.folder, .environment = std::move(environment)});
}

// SIGKILL at every step of the program's file work (creating, copying, syncing,
// renaming, removing, each record written), on a plain target and on a ZIP target,
// with backup and log, in a run that succeeds and in one that fails and restores.
// After each kill a run with a failing patch must first undo the dead run (or find
// it finished): the file is then exactly the original or exactly the patched one,
// and nothing of the runs is left. What the killed run had already said holds: a
// run that printed its success is never undone, one that printed its failure left
// the original. A third run patches it once more.
TEST(RunSafety, KilledAtEveryStepTheNextRunUndoesOrFinds) {
  int killPoints = 0, killedAfterTelling = 0;
  const Bytes patched = ApplyModel(kGame, kPatch);
  const std::string failureLine = FirstLine(PatchResultMessage(prBadPatch));
  for (bool zip : {false, true}) {
    for (bool failing : {false, true}) {
      int points = 0, foundOriginal = 0, foundPatched = 0, undone = 0, told = 0;
      for (int step = 1; step < 5000; ++step) {
        Scene scene(zip);
        const Outcome killed = RunOn(scene, {"--backup", "--log", scene.target, failing ? scene.badPatch : scene.patch},
                                     {{"VARNEL_STOP_AT_STEP", std::to_string(step)}});
        if (killed.status != 128 + SIGKILL) {
          EXPECT_EQ(killed.status, failing ? prBadPatch : 0) << killed.err;  // past the last step
          break;
        }
        ++points;
        SCOPED_TRACE(testing::Message() << (zip ? "ZIP" : "plain") << (failing ? " failing" : "")
                                        << " run killed at step " << step);
        const Outcome next = RunOn(scene, {scene.target, scene.badPatch});
        EXPECT_EQ(next.status, prBadPatch) << next.err;
        if (next.err.find(kUndoneMessage) != std::string::npos) ++undone;
        const Bytes content = scene.Content();
        const bool original = content == kGame;
        const bool isPatched = !failing && content == patched;
        EXPECT_TRUE(original || isPatched) << "the file is neither the original nor the patched one";
        // What the killed run had printed before it died.
        const bool toldPatched = killed.out.find(PatchResultMessage(prOk)) != std::string::npos;
        const bool toldFailed = killed.err.find(failureLine) != std::string::npos;
        told += toldPatched || toldFailed;
        if (toldPatched) {
          EXPECT_TRUE(isPatched) << "the run said the file was patched; the next run undid it";
        }
        if (toldFailed) {
          EXPECT_TRUE(original) << "the run said it had restored the original";
        }
        foundOriginal += original;
        foundPatched += isPatched;
        EXPECT_EQ(scene.Strays(), std::vector<std::string>{}) << "left behind";
        const Outcome again = RunOn(scene, {"--log", scene.target, scene.patch});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(scene.Content() == patched);
      }
      killPoints += points;
      killedAfterTelling += told;
      std::printf(
          "%s target, %s run: %d kill points, %d undone by the next run, %d original, %d patched, %d after "
          "its result was printed\n",
          zip ? "ZIP" : "plain", failing ? "failing" : "succeeding", points, undone, foundOriginal, foundPatched,
          told);
    }
  }
  RecordProperty("kill_points", killPoints);
  RecordProperty("killed_after_telling", killedAfterTelling);
  std::printf("kill points in all: %d, %d of them after the result was printed\n", killPoints, killedAfterTelling);
  EXPECT_GE(killPoints, 200);
}

// SIGINT, SIGTERM and SIGHUP at every step until the run's result is decided: the
// run stops at its next safe point, puts the original back, removes its files and
// exits with 128 + the signal. Once the patched file is final, the signal is too
// late to undo it, and the run ends as a success. SIGTERM comes at every step, the
// other two at every fourth (the records go out in one write, so a run has few
// steps).
TEST(RunSafety, SignalsStopTheRunAndRestoreTheOriginal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool zip : {false, true}) {
      int stopped = 0;
      for (int step = 1; step < 5000; step += signal == SIGTERM ? 1 : 4) {
        Scene scene(zip);
        const Outcome run = RunOn(scene, {"--backup", scene.target, scene.patch},
                                {{"VARNEL_STOP_AT_STEP", std::to_string(step)},
                                 {"VARNEL_STOP_SIGNAL", std::to_string(signal)}});
        SCOPED_TRACE(testing::Message() << "signal " << signal << (zip ? " ZIP" : " plain") << " at step " << step);
        if (run.status == 0) {
          EXPECT_TRUE(scene.Content() == ApplyModel(kGame, kPatch));
          break;
        }
        ++stopped;
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(run.err, std::string(kInterruptedMessage) + "\n");
        EXPECT_TRUE(scene.Content() == kGame);
        EXPECT_EQ(scene.Strays(), std::vector<std::string>{});
      }
      std::printf("signal %d, %s target: stopped and restored at %d steps\n", signal, zip ? "ZIP" : "plain", stopped);
      EXPECT_GT(stopped, 10);
    }
  }
}

// Two runs started together on one target, each with its own patch (disjoint
// bytes): either both report success and both patches are in the file, or one
// is refused with 75 and the file holds the other's patch. Never both successes
// with one patch lost.
TEST(RunSafety, SimultaneousRunsNeverLoseAnUpdate) {
  const Bytes patchA = IpsBuilder().Plain(100, "FIRST-RUN").Build();
  const Bytes patchB = IpsBuilder().Plain(190000, "SECOND-RUN").Build();
  for (bool zip : {false, true}) {
    int both = 0, refused = 0;
    const int pairs = zip ? 50 : 100;
    for (int pair = 0; pair < pairs; ++pair) {
      Scene scene(zip);
      WriteFile(scene.dir / "a.ips", patchA);
      WriteFile(scene.dir / "b.ips", patchB);
      Outcome a, b;
      std::thread first([&] { a = RunOn(scene, {"--quiet", scene.target, scene.dir / "a.ips"}); });
      std::thread second([&] { b = RunOn(scene, {"--quiet", scene.target, scene.dir / "b.ips"}); });
      first.join();
      second.join();
      SCOPED_TRACE(testing::Message() << (zip ? "ZIP" : "plain") << " pair " << pair);
      const Bytes content = scene.Content();
      if (a.status == 0 && b.status == 0) {
        ++both;
        EXPECT_TRUE(content == ApplyModel(ApplyModel(kGame, patchA), patchB)) << "an update was lost";
      } else {
        ++refused;
        ASSERT_TRUE((a.status == 0 && b.status == 75) || (a.status == 75 && b.status == 0))
            << a.status << " " << a.err << " / " << b.status << " " << b.err;
        const Outcome& refusedRun = a.status == 75 ? a : b;
        EXPECT_EQ(refusedRun.err, std::string(kBusyMessage) + "\n");
        EXPECT_TRUE(content == ApplyModel(kGame, a.status == 0 ? patchA : patchB));
      }
      EXPECT_EQ(scene.Strays(), std::vector<std::string>{});
    }
    std::printf("%s target: %d pairs, %d both applied in turn, %d with one refused\n", zip ? "ZIP" : "plain",
                pairs, both, refused);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The lock belongs to the file: held through a hard link in another folder, it
// turns a run on the target away at once, and nothing is changed, not even the
// mode of a read-only target (which a run that goes ahead makes writable).
TEST(RunSafety, ALockedFileIsRefusedWhateverNameLeadsToIt) {
  for (mode_t mode : {0644, 0444, 0400}) {
    SCOPED_TRACE(testing::Message() << "target mode 0" << std::oct << mode);
    Scene scene(false);
    ASSERT_EQ(::chmod(scene.target.c_str(), mode), 0);
    ASSERT_EQ(::link(scene.target.c_str(), (scene.dir / "other-name").c_str()), 0);
    const int fd = ::open((scene.dir / "other-name").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome run = RunOn(scene, {scene.target, scene.patch});
    ::close(fd);
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.err, std::string(kBusyMessage) + "\n");
    EXPECT_TRUE(scene.Content() == kGame);
    EXPECT_EQ(ModeOf(scene.target), mode) << "a refused run changed the mode";
    EXPECT_EQ(scene.Strays(), std::vector<std::string>{});
  }
}

// The patch and the target are one file, under one name or two: refused before
// anything happens, exit 64; a read-only file stays read-only.
TEST(RunSafety, SameFileAsTargetAndPatchIsRefused) {
  for (mode_t mode : {0644, 0444}) {
    SCOPED_TRACE(testing::Message() << "file mode 0" << std::oct << mode);
    Scene scene(false);
    WriteFile(scene.folder + "/x.ips", kPatch);
    ASSERT_EQ(::chmod((scene.folder + "/x.ips").c_str(), mode), 0);
    ASSERT_EQ(::link((scene.folder + "/x.ips").c_str(), (scene.dir / "y.ips").c_str()), 0);
    for (const std::string& patch : {scene.folder + "/x.ips", scene.dir / "y.ips"}) {
      const Outcome run = RunOn(scene, {scene.folder + "/x.ips", patch});
      EXPECT_EQ(run.status, 64);
      EXPECT_EQ(run.err, std::string(kSameFileMessage) + "\n");
      EXPECT_TRUE(ReadFile(scene.folder + "/x.ips") == kPatch);
      EXPECT_EQ(ModeOf(scene.folder + "/x.ips"), mode) << "a refused run changed the mode";
    }
    EXPECT_EQ(scene.Strays(), (std::vector<std::string>{"x.ips"}));
  }
}

// A read-only target that is patched gets its owner's write permission, as the
// window always gave it, and keeps it: the refusals above are the runs that must
// not.
TEST(RunSafety, AReadOnlyTargetIsPatchedAndMadeWritable) {
  Scene scene(false);
  ASSERT_EQ(::chmod(scene.target.c_str(), 0444), 0);
  const Outcome run = RunOn(scene, {scene.target, scene.patch});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(scene.Content() == ApplyModel(kGame, kPatch));
  EXPECT_EQ(ModeOf(scene.target), 0644u);
}

// A name at the file system's limit: the safety copy takes a short name of its own
// and the run succeeds; a log whose name is too long is skipped, and the terminal
// says why. Output that cannot be written is exit 71, not silence.
TEST(RunSafety, LongNamesAndUnwritableOutput) {
  Scene scene(false);
  const std::string longTarget = scene.folder + "/" + std::string(250, 'g') + ".bin";
  WriteFile(longTarget, kGame);
  const Outcome run = RunOn(scene, {"--log", longTarget, scene.patch});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(PatchResultMessage(prOk)) + "\n");
  EXPECT_EQ(run.err, "The log file could not be created.\n" + longTarget + ".LOG.TXT: File name too long\n");
  EXPECT_TRUE(ReadFile(longTarget) == ApplyModel(kGame, kPatch));
  EXPECT_EQ(scene.Strays(), (std::vector<std::string>{std::string(250, 'g') + ".bin"}));

  const Outcome full = RunCli(Launch{.args = {scene.target, scene.patch},
                                     .folder = scene.folder,
                                     .inChild = [] {
                                       const int fd = ::open("/dev/full", O_WRONLY);
                                       ::dup2(fd, STDOUT_FILENO);
                                     }});
  EXPECT_EQ(full.status, 71);
  EXPECT_TRUE(scene.Content() == ApplyModel(kGame, kPatch));
}

}  // namespace
