// POSIX only: varnel-cli started with fork/exec, with limits and dropped rights set
// in the child before exec, and with standard error on a pseudo-terminal to watch
// the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "CliRunner.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace clicases;

namespace {


// Root reads any file; without the capabilities that allow it, an unreadable patch
// stays unreadable.
void LoseFileAccessOverride() {
  if (!child::DropPermissionOverridesAcrossExec()) ::_exit(125);
}

// The target's folder swapped for a link to another folder at every step of a
// run with backup and log, plain and ZIP: once the target is held, nothing is
// made by name, so nothing of the run lands in the folder the link leads to, and
// the run ends by itself.
TEST(CliPatch, FolderSwappedForALinkDuringTheRunGetsNothing) {
  for (bool zip : {false, true}) {
    int swapped = 0;
    for (int step = 1; step < 500; ++step) {
      TempFolder dir;
      const std::string roms = dir / "roms", elsewhere = dir / "elsewhere";
      ASSERT_EQ(::mkdir(roms.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
      const std::string target = roms + (zip ? "/game.zip" : "/game.bin");
      if (zip) {
        WriteZip(target, {{"GAME.BIN", kRom}, {"README.TXT", "notes", 0}});
      } else {
        WriteFile(target, kRom);
      }
      WriteFile(dir / "hack.ips", kPatch);
      bool stopped = false;
      const Outcome run = RunCli(Launch{.args = {"--backup", "--log", target, dir / "hack.ips"},
                                        .folder = dir.path(),
                                        .environment = {{"VARNEL_STOP_AT_STEP", std::to_string(step)},
                                                        {"VARNEL_STOP_SIGNAL", std::to_string(SIGSTOP)}},
                                        .onStop = [&] {
                                          stopped = ::rename(roms.c_str(), (dir / "moved").c_str()) == 0 &&
                                                    ::symlink(elsewhere.c_str(), roms.c_str()) == 0;
                                        }});
      SCOPED_TRACE(testing::Message() << (zip ? "ZIP" : "plain") << " target, swapped at step " << step << ": "
                                      << run.err);
      EXPECT_LT(run.status, 128) << "the run did not end by itself";
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the run wrote through the link: " << [&] {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) names += entry.path().filename().string() + " ";
        return names;
      }();
      if (!stopped) break;
      ++swapped;
    }
    std::printf("%s target: folder swapped at %d steps\n", zip ? "ZIP" : "plain", swapped);
    EXPECT_GT(swapped, 5);
  }
}

// The target's folder renamed away and a new one put in its place, holding a decoy
// of the same name, at every step of a run with backup and log. Once the command
// holds the target (its folder is held first), the engine works on the held file
// alone: patched in the renamed folder, with its backup and log beside it, while
// the new folder and the decoy get nothing. Swapped before that, the run patches
// the decoy, the file the path then led to. Never both, and the run succeeds.
TEST(CliPatch, FolderRenamedAndReplacedDuringTheRunLeavesTheNewOneAlone) {
  const Bytes decoy = "a decoy put at the path during the run";
  const Bytes patched = ApplyModel(kRom, kPatch);
  int held = 0;
  for (int step = 1; step < 500; ++step) {
    TempFolder dir;
    const std::string roms = dir / "roms", moved = dir / "moved";
    ASSERT_EQ(::mkdir(roms.c_str(), 0755), 0);
    WriteFile(roms + "/game.bin", kRom);
    WriteFile(dir / "hack.ips", kPatch);
    bool stopped = false;
    const Outcome run = RunCli(Launch{.args = {"--backup", "--log", roms + "/game.bin", dir / "hack.ips"},
                                      .folder = dir.path(),
                                      .environment = {{"VARNEL_STOP_AT_STEP", std::to_string(step)},
                                                      {"VARNEL_STOP_SIGNAL", std::to_string(SIGSTOP)}},
                                      .onStop = [&] {
                                        if (stopped) return;
                                        stopped = ::rename(roms.c_str(), moved.c_str()) == 0 &&
                                                  ::mkdir(roms.c_str(), 0755) == 0;
                                        if (stopped) WriteFile(roms + "/game.bin", decoy);
                                      }});
    SCOPED_TRACE(testing::Message() << "swapped at step " << step << ": " << run.err);
    EXPECT_LT(run.status, 128) << "the run did not end by itself";
    if (!stopped) break;
    // Whenever the swap comes, the run succeeds on one file, never both: a run
    // that looked the path up again once it held the target would meet the decoy
    // and refuse it.
    EXPECT_EQ(run.status, 0);
    const bool decoyPatched = ReadFile(roms + "/game.bin") != decoy;
    const bool heldPatched = ReadFile(moved + "/game.bin") != kRom;
    EXPECT_NE(decoyPatched, heldPatched);
    if (decoyPatched) {
      EXPECT_TRUE(ReadFile(roms + "/game.bin") == ApplyModel(decoy, kPatch));
      continue;
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"hack.ips", "moved", "roms"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(roms), {}), 1) << "the run made a file in the new folder";
    if (heldPatched) {
      ++held;
      EXPECT_TRUE(ReadFile(moved + "/game.bin") == patched);
      EXPECT_TRUE(ReadFile(moved + "/game.bin.BAK") == kRom);
      EXPECT_TRUE(std::filesystem::is_regular_file(moved + "/game.bin.LOG.TXT"));
    }
  }
  std::printf("held file patched in the renamed folder after a swap at %d steps\n", held);
  EXPECT_GT(held, 5);
}

TEST(CliPatch, UnreadablePatchExits2) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", kPatch);
  ASSERT_EQ(::chmod((dir / "hack.ips").c_str(), 0), 0);

  Outcome run = RunCli(Launch{.args = {dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(),
                           .inChild = LoseFileAccessOverride});
  if (run.status == 125) GTEST_SKIP() << "cannot drop the capabilities that let root read any file";

  EXPECT_EQ(run.status, prPatchOpenFailed);
  EXPECT_EQ(run.err, std::string(PatchResultMessage(prPatchOpenFailed)) + "\n" + dir / "hack.ips" +
                         ": Permission denied\n");
  EXPECT_EQ(ReadFile(dir / "game.smc"), kRom);
  EXPECT_FALSE(HasSafetyCopy(dir));
}

TEST(CliPatch, SafetyCopyImpossibleExits73) {
  TempFolder dir;
  WriteFile(dir / "game.smc", Bytes(64 * 1024, 'r'));
  WriteFile(dir / "hack.ips", kPatch);

  // Files may grow to 4 KiB only, so the 64 KiB copy cannot be written; the signal
  // that would kill the program is ignored, turning it into a failing write. Root
  // is bound by the limit as well.
  Outcome run = RunCli(Launch{.args = {dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(), .inChild = [] { child::LimitFileSize(4096); }});

  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(kSafetyCopyFailedMessage) + "\n" + dir / "game.smc" + ": File too large\n");
  EXPECT_EQ(ReadFile(dir / "game.smc"), Bytes(64 * 1024, 'r'));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
}

// A program that is running from a file makes the kernel refuse to open that file
// for writing (ETXTBSY), to root as well: the engine cannot open the target, and
// neither can the restore. The sleeper is killed when the test ends.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec has happened the file can still be opened for writing.
    for (int tries = 0; tries < 500; ++tries) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 && errno == ETXTBSY) {
        busy_ = true;
        return;
      }
      if (fd >= 0) ::close(fd);
      ::usleep(10'000);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool busy() const { return busy_; }

 private:
  pid_t pid_ = -1;
  bool busy_ = false;
};

// A target the engine cannot open for writing is never changed, so there is
// nothing to restore: its own failure code, the file as it was, no copy left. (A
// restore that fails, status 74, needs a target changed and then made unwritable
// mid-run; the patch command's own tests cover that.)
TEST(CliPatch, TargetThatCannotBeWrittenIsLeftAsItWas) {
  TempFolder dir;
  const std::string target = dir / "game.smc";
  WriteFile(target, ReadFile("/bin/sleep"));
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const Bytes original = ReadFile(target);
  WriteFile(dir / "hack.ips", kPatch);
  RunningProgram sleeper(target);
  if (!sleeper.busy()) GTEST_SKIP() << "this kernel lets a running program's file be opened for writing";

  Outcome run = RunCli(dir, {target, dir / "hack.ips"});

  EXPECT_EQ(run.status, prBadTarget);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(PatchResultMessage(prBadTarget)) + "\n" + target + ": Text file busy\n");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  EXPECT_EQ(ReadFile(target), original);
}

// The line is drawn as "\r" + text, padded over a longer previous text, and wiped
// with "\r", spaces and "\r".
std::string Wipe(size_t length) {
  std::string wipe(length + 2, ' ');
  wipe.front() = wipe.back() = '\r';
  return wipe;
}

TEST(CliStatusLine, FollowsTheRunThenIsWiped) {
  TempFolder dir;
  WriteZip(dir / "game.zip", {{"Game.smc", kRom}});
  WriteFile(dir / "hack.ips", kPatch);

  Outcome run = RunCli(Launch{.args = {"--backup", dir / "game.zip", dir / "hack.ips"}, .folder = dir.path(),
                           .stderrOnTerminal = true});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  // Each change of status, and the first report of each long step, is drawn at
  // once, so these lines are always there, in order; the records and percentages
  // in between depend on the clock. "Closing files..." keeps the last record
  // beside it, as the progress window does.
  const std::vector<std::string> expected = {
      "\rMaking safety copy of the file... ",
      "\rOpening files...",
      "\rOpening files... ",
      "\rMaking backup of the file...",
      "\rMaking backup of the file... ",
      "\rPatching in progress...  record 0  offset 0x00001234",
      "\rClosing files...  record 2  offset 0x00000FA0",
      "\rClosing files... ",
      // The run's last sync: the closing step again, without a percentage.
      "\rClosing files...  record 2  offset 0x00000FA0",
  };
  size_t at = 0;
  for (const auto& line : expected) {
    at = run.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\nin: " << run.err;
  }
  // The line is wiped over its whole width at the end.
  const std::string saving = "\rClosing files...  record 2  offset 0x00000FA0";
  EXPECT_EQ(run.err.substr(run.err.size() - Wipe(saving.size() - 1).size()), Wipe(saving.size() - 1));
}

TEST(CliStatusLine, ErrorMessageStartsOnAWipedLine) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", "PATCX");

  Outcome run = RunCli(Launch{.args = {dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(),
                           .stderrOnTerminal = true});

  EXPECT_EQ(run.status, prBadPatch);
  const std::string copying = "Making safety copy of the file... 100 %";
  // The safety copy's sync shows the closing step, "Closing files..." (16 characters).
  EXPECT_EQ(run.err, "\r" + copying + "\rClosing files..." + std::string(copying.size() - 16, ' ') +
                         "\rOpening files..." + Wipe(16) + PatchResultMessage(prBadPatch) + "\n");
}

TEST(CliStatusLine, QuietShowsNone) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", kPatch);

  Outcome run = RunCli(Launch{.args = {"--quiet", dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(),
                           .stderrOnTerminal = true});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(run.err, "");
}

// Not a speed test: the bound follows from the run's own length, however slow the
// machine, and catches a line repainted for every record.
TEST(CliStatusLine, RepaintsAtMostAboutTenTimesASecond) {
  TempFolder dir;
  WriteFile(dir / "game.smc", Bytes(1 << 20, '\0'));
  IpsBuilder patch;
  const int records = 100'000;
  for (int i = 0; i < records; ++i) patch.Plain(static_cast<uint32_t>(i * 8), "ab");
  WriteFile(dir / "hack.ips", patch.Build());

  const auto start = std::chrono::steady_clock::now();
  Outcome run = RunCli(Launch{.args = {dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(),
                           .stderrOnTerminal = true});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(run.status, 0);
  size_t paints = 0;
  for (size_t at = 0; (at = run.err.find("\rPatching in progress...", at)) != std::string::npos; ++at) ++paints;
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  EXPECT_GE(paints, 1u);
  EXPECT_LE(paints, static_cast<size_t>(tenths) + 2) << "run took " << tenths << " tenths of a second";
}

}  // namespace
