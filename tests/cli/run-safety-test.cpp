// Runs that are killed, stopped by a signal, or started side by side on one target:
// the original is never lost, a dead run is undone by the next one, and two runs
// never both think they patched the file while one patch is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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
        const bool wasUndone = next.err.find(kUndoneMessage) != std::string::npos;
        if (wasUndone) ++undone;
        // What the killed run told the user holds: a success it printed is never
        // undone by the next run.
        if (killed.out.find(PatchResultMessage(prOk)) != std::string::npos) {
          EXPECT_FALSE(wasUndone) << "the killed run reported success, the next one undid it";
          EXPECT_TRUE(scene.Content() == patched) << "the killed run reported success";
        }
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

// The lock belongs to the file: a writer's lock held through a hard link in another
// folder turns a run on the target away at once, and nothing is changed. One who
// may only read the file holds no run off (issue 22, case 7): neither with flock
// nor with a read lock.
TEST(RunSafety, ALockedFileIsRefusedWhateverNameLeadsToIt) {
  // A read-only target's mode stays as it was too (a run that goes ahead makes it
  // writable); only root can hold a writer's lock on one.
  for (mode_t mode : {0644, 0444, 0400}) {
    if (mode != 0644 && ::geteuid() != 0) continue;
    SCOPED_TRACE(testing::Message() << "target mode 0" << std::oct << mode);
    Scene scene(false);
    ASSERT_EQ(::chmod(scene.target.c_str(), mode), 0);
    ASSERT_EQ(::link(scene.target.c_str(), (scene.dir / "other-name").c_str()), 0);
    const int fd = ::open((scene.dir / "other-name").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    const Outcome run = RunOn(scene, {scene.target, scene.patch});
    ::close(fd);
    EXPECT_EQ(run.status, 75);
    EXPECT_EQ(run.err, std::string(kBusyMessage) + "\n");
    EXPECT_TRUE(scene.Content() == kGame);
    EXPECT_EQ(ModeOf(scene.target), mode) << "a refused run changed the mode";
    EXPECT_EQ(scene.Strays(), std::vector<std::string>{});
  }
  Scene scene(false);
  ASSERT_EQ(::link(scene.target.c_str(), (scene.dir / "other-name").c_str()), 0);
  struct flock lock {};
  lock.l_whence = SEEK_SET;

  const int reader = ::open((scene.dir / "other-name").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
  lock.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
  const Outcome read = RunOn(scene, {scene.target, scene.patch});
  ::close(reader);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(scene.Content() == ApplyModel(kGame, kPatch));
  EXPECT_EQ(scene.Strays(), std::vector<std::string>{});
}

// The records of every test run go to the test program's own state folder.
std::vector<std::string> Records() {
  const std::string folder = TestStateHome() + "/varnel";
  return std::filesystem::exists(folder) ? Scene::TempFolderNames(folder) : std::vector<std::string>{};
}
void ClearRecords() {
  for (const std::string& record : Records()) ::unlink((TestStateHome() + "/varnel/" + record).c_str());
}

// A plain run killed once it has changed its target: the file is not the original,
// the safety copy is complete, and the run never said it was done. The step is
// found once and is the same for every later run.
std::unique_ptr<Scene> KilledAfterChanging(Bytes& changed) {
  static int found = 0;
  for (int step = found ? found : 1; step < 500; ++step) {
    ClearRecords();
    auto scene = std::make_unique<Scene>(false);
    const Outcome killed =
        RunOn(*scene, {scene->target, scene->patch}, {{"VARNEL_STOP_AT_STEP", std::to_string(step)}});
    if (killed.status != 128 + SIGKILL) break;
    changed = scene->Content();
    if (changed != kGame && killed.out.empty()) {
      found = step;
      return scene;
    }
  }
  ADD_FAILURE() << "no step leaves the target changed";
  return nullptr;
}

struct AfterKill {
  const char* issueCase;
  const char* what;
  std::function<void(Scene&)> act;  // between the killed run and the next
  std::function<void(Scene&, const Bytes& halfPatched)> check;
};

// What a killed run left is undone only on the file it was patching, with the copy
// it made; everything else is told to the user once, and nothing is written.
TEST(RunSafety, ADeadRunIsUndoneOnlyOnItsOwnFileWithItsOwnCopy) {
  const Bytes mine = NoiseBytes(5000, 77);
  const Bytes patched = ApplyModel(kGame, kPatch);
  const std::vector<AfterKill> rows = {
      {"1", "the user puts another file at the name (mv mine.bin game.bin)",
       [&](Scene& s) {
         WriteFile(s.folder + "/mine.bin", mine);
         ::chmod((s.folder + "/mine.bin").c_str(), 0640);
         ASSERT_EQ(::rename((s.folder + "/mine.bin").c_str(), s.target.c_str()), 0);
       },
       [&](Scene& s, const Bytes&) {
         const Outcome next = RunOn(s, {s.target, s.patch});
         EXPECT_EQ(next.status, 74);
         EXPECT_EQ(next.err, LeftAloneMessage(s.target, s.folder + "/game.bin.tmp") + "\n");
         EXPECT_TRUE(ReadFile(s.target) == mine) << "the user's file was written";
         EXPECT_EQ(FileMode(s.target), 0640u);
         EXPECT_TRUE(ReadFile(s.folder + "/game.bin.tmp") == kGame) << "the original is not kept";
         // Told once: the user's file is then patched as any other.
         const Outcome again = RunOn(s, {s.target, s.patch});
         EXPECT_EQ(again.status, 0) << again.err;
         EXPECT_TRUE(ReadFile(s.target) == ApplyModel(mine, kPatch));
         EXPECT_EQ(s.Strays(), std::vector<std::string>{"game.bin.tmp"});
       }},
      {"2", "the next run goes through a second hard link, then one through the first name",
       [](Scene& s) { ASSERT_EQ(::link(s.target.c_str(), (s.dir / "second.bin").c_str()), 0); },
       [&](Scene& s, const Bytes&) {
         const Outcome second = RunOn(s, {s.dir / "second.bin", s.patch});
         EXPECT_EQ(second.status, 0) << second.err;
         EXPECT_EQ(second.err, std::string(kUndoneMessage) + "\n");
         EXPECT_TRUE(ReadFile(s.dir / "second.bin") == patched) << "patched over the half-patched bytes";
         const Outcome first = RunOn(s, {s.target, s.badPatch});
         EXPECT_EQ(first.status, prBadPatch) << first.err;
         EXPECT_EQ(first.err.find(kUndoneMessage), std::string::npos) << "the second link's patch was undone";
         EXPECT_TRUE(s.Content() == patched) << "the second link's patch is lost";
         EXPECT_EQ(s.Strays(), std::vector<std::string>{});
       }},
      {"3", "the safety copy is deleted",
       [](Scene& s) { ASSERT_EQ(::unlink((s.folder + "/game.bin.tmp").c_str()), 0); },
       [&](Scene& s, const Bytes& halfPatched) {
         const Outcome next = RunOn(s, {s.target, s.patch});
         EXPECT_EQ(next.status, 74);
         EXPECT_EQ(next.err, OriginalLostMessage(s.target) + "\n");
         EXPECT_TRUE(s.Content() == halfPatched) << "patched over in silence";
         EXPECT_EQ(RunOn(s, {s.target, s.patch}).status, 0);
         EXPECT_EQ(s.Strays(), std::vector<std::string>{});
       }},
      {"5", "the copy is put at another target's name; that target's own run is not fooled",
       [](Scene& s) {
         WriteFile(s.folder + "/other.bin", kGame.substr(0, 1000));
         ASSERT_EQ(::rename((s.folder + "/game.bin.tmp").c_str(), (s.folder + "/other.bin.tmp").c_str()), 0);
       },
       [&](Scene& s, const Bytes& halfPatched) {
         const Outcome other = RunOn(s, {s.folder + "/other.bin", s.patch});
         EXPECT_EQ(other.status, 0) << other.err;
         EXPECT_TRUE(ReadFile(s.folder + "/other.bin") == ApplyModel(kGame.substr(0, 1000), kPatch));
         EXPECT_TRUE(ReadFile(s.folder + "/other.bin.tmp") == kGame) << "the moved copy was written or removed";
         const Outcome next = RunOn(s, {s.target, s.patch});
         EXPECT_EQ(next.status, 74);
         EXPECT_EQ(next.err, OriginalLostMessage(s.target) + "\n");
         EXPECT_TRUE(s.Content() == halfPatched);
       }},
      {"-", "the file and its copy are gone: the record goes at the next run on any file",
       [](Scene& s) {
         ASSERT_EQ(::unlink(s.target.c_str()), 0);
         ASSERT_EQ(::unlink((s.folder + "/game.bin.tmp").c_str()), 0);
       },
       [&](Scene& s, const Bytes&) {
         EXPECT_EQ(Records().size(), 1u);
         WriteFile(s.dir / "unrelated.bin", kGame);
         EXPECT_EQ(RunOn(s, {s.dir / "unrelated.bin", s.patch}).status, 0);
         EXPECT_EQ(Records(), std::vector<std::string>{});
       }},
  };
  for (const AfterKill& row : rows) {
    SCOPED_TRACE(testing::Message() << "case " << row.issueCase << ": " << row.what);
    Bytes halfPatched;
    std::unique_ptr<Scene> scene = KilledAfterChanging(halfPatched);
    ASSERT_TRUE(scene);
    row.act(*scene);
    row.check(*scene, halfPatched);
    ClearRecords();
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
