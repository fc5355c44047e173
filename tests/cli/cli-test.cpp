// varnel-cli as a user's script sees it: the built program is started in a private
// folder with fork/exec, and its exit status, both output streams and the files it
// leaves are checked. Standard error is a pipe unless a test puts it on a
// pseudo-terminal to watch the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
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

namespace {

const Bytes kRom = [] {
  Bytes rom(4096, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7 + 3);
  return rom;
}();

const Bytes kPatch = IpsBuilder().Plain(0x1234, "HACKED").Run(0x20, 9, 0xEE).Plain(4000, "tail!").Build();

const std::string kSuccess = std::string(PatchResultMessage(prOk)) + "\n";

bool HasSafetyCopy(const TempFolder& dir) {
  for (const auto& name : dir.Names()) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

TEST(CliPatch, PlainAndZipTargetsWithPlainAndZipPatches) {
  struct Case {
    const char* name;
    const char* target;  // ends in .zip in any case: the ROM is the archive's first entry
    const char* patch;   // ends in .zip in any case: the patch is the archive's .ips entry
  };
  const Case cases[] = {
      {"plain onto plain", "game.smc", "hack.ips"},
      {"zip patch onto plain", "game.smc", "hack.zip"},
      {"plain patch into zip", "game.zip", "hack.ips"},
      {"zip into zip, upper-case names", "GAME.ZIP", "Hack.Zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / c.target;
    const bool zipTarget = std::string(c.target).ends_with("ZIP") || std::string(c.target).ends_with("zip");
    const bool zipPatch = std::string(c.patch) != "hack.ips";
    if (zipTarget) {
      WriteZip(target, {{"Game.smc", kRom}, {"readme.txt", "keep me", 0}});
    } else {
      WriteFile(target, kRom);
    }
    if (zipPatch) {
      WriteZip(dir / c.patch, {{"notes.txt", "not the patch"}, {"HACK.IPS", kPatch}});
    } else {
      WriteFile(dir / c.patch, kPatch);
    }
    const auto before = dir.Names();

    Outcome run = RunCli(dir, {target, dir / c.patch});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_EQ(run.err, "");
    // No safety copy, backup, log or work folder is left behind.
    EXPECT_EQ(dir.Names(), before);
    if (zipTarget) {
      auto entries = ReadZip(target);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].name, "Game.smc");
      EXPECT_EQ(entries[0].data, ApplyModel(kRom, kPatch));
      EXPECT_EQ(entries[1].data, "keep me");
    } else {
      EXPECT_EQ(ReadFile(target), ApplyModel(kRom, kPatch));
    }
  }
}

TEST(CliPatch, BackupAndLogOptionsInAnyPosition) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", kPatch);

  Outcome run = RunCli(dir, {dir / "game.smc", "--log", dir / "hack.ips", "--backup"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(ReadFile(dir / "game.smc"), ApplyModel(kRom, kPatch));
  EXPECT_EQ(ReadFile(dir / "game.smc.BAK"), kRom);
  EXPECT_NE(ReadFile(dir / "game.smc.LOG.TXT"), "");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "game.smc.BAK", "game.smc.LOG.TXT", "hack.ips"}));
}

TEST(CliPatch, DoubleDashEndsOptions) {
  TempFolder dir;
  WriteFile(dir / "-game.smc", kRom);
  WriteFile(dir / "--backup", kPatch);

  // Relative names, resolved in the program's working folder.
  Outcome run = RunCli(dir, {"--quiet", "--", "-game.smc", "--backup"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(ReadFile(dir / "-game.smc"), ApplyModel(kRom, kPatch));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"--backup", "-game.smc"}));
}

TEST(CliPatch, EngineFailuresExitWithTheirResultCode) {
  struct Case {
    const char* name;
    PatchResult code;
    bool backup;
    std::function<void(const TempFolder&)> prepare;  // leaves game.smc or game.zip and hack.ips
    std::string cause = "";                          // the last line: file and cause, after the folder
  };
  const Case cases[] = {
      // The patch does not begin with "PATCH".
      {"patch without header", prBadPatch, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", "PATCX" + kPatch.substr(5));
       }},
      // The patch ends in the middle of a record, after one record was applied.
      {"patch cut short", prBadPatch, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", kPatch.substr(0, 5 + 5 + 6 + 3));
       }},
      // A later entry of the target archive has a destroyed local header, so it
      // cannot be carried over into the rewritten archive.
      {"damaged later entry", prZipFailed, false,
       [](const TempFolder& dir) {
         WriteZip(dir / "game.zip", {{"Game.smc", kRom}, {"readme.txt", "keep me", 0}});
         Bytes archive = ReadFile(dir / "game.zip");
         const size_t second = archive.find("PK\x03\x04", 4);
         ASSERT_NE(second, Bytes::npos);
         archive.replace(second, 4, "XXXX");
         WriteFile(dir / "game.zip", archive);
         WriteFile(dir / "hack.ips", kPatch);
       },
       "/game.zip: entry 'readme.txt' has a damaged local header\n"},
      // Named like an archive but is plain text.
      {"target archive is no archive", prBadTarget, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.zip", "just some text, not a ZIP archive");
         WriteFile(dir / "hack.ips", kPatch);
       },
       "/game.zip: the file is not a ZIP archive, or its directory cannot be read\n"},
      // The backup's name is taken by a folder that cannot be replaced.
      {"backup name is a folder", prBackupFailed, true,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", kPatch);
         ASSERT_EQ(::mkdir((dir / "game.smc.BAK").c_str(), 0755), 0);
         WriteFile(dir / "game.smc.BAK/keep", "x");
       },
       "/game.smc.BAK: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    c.prepare(dir);
    const std::string target = dir / (dir.Names()[0] == "game.zip" ? "game.zip" : "game.smc");
    const Bytes original = ReadFile(target);
    const auto before = dir.Names();

    std::vector<std::string> args = {target, dir / "hack.ips"};
    if (c.backup) args.insert(args.begin(), "--backup");
    Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(PatchResultMessage(c.code)) + "\n" + (c.cause.empty() ? "" : dir.path() + c.cause));
    EXPECT_EQ(ReadFile(target), original);
    EXPECT_EQ(dir.Names(), before);
  }
}

// Root reads any file; without the capabilities that allow it, an unreadable patch
// stays unreadable.
void LoseFileAccessOverride() {
  if (!child::DropPermissionOverridesAcrossExec()) ::_exit(125);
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

TEST(CliPatch, MissingFilesExit66) {
  struct Case {
    const char* name;
    std::string target, patch;  // names in the folder, which holds game.smc, hack.ips and a folder "roms"
    std::string cause = "";     // a last line naming what is there but is no file
  };
  const Case cases[] = {
      {"target missing", "gone.smc", "hack.ips"},
      {"patch missing", "game.smc", "gone.ips"},
      {"target is a folder", "roms", "hack.ips", "roms: Not a regular file\n"},
      {"patch is a folder", "game.smc", "roms", "roms: Not a regular file\n"},
      {"empty target name", "", "hack.ips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.smc", kRom);
    WriteFile(dir / "hack.ips", kPatch);
    ASSERT_EQ(::mkdir((dir / "roms").c_str(), 0755), 0);

    Outcome run = RunCli(dir, {c.target, c.patch});

    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kMissingFileMessage) + "\n" + c.cause);
    EXPECT_EQ(ReadFile(dir / "game.smc"), kRom);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips", "roms"}));
  }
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

TEST(CliArguments, UsageErrorsExit64) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "T" and "P" stand for the target and patch paths
    std::string problem;            // first line of standard error after "varnel-cli: "
  };
  const Case cases[] = {
      {"nothing given", {}, "TARGET and PATCH are missing"},
      {"patch not given", {"T"}, "PATCH is missing"},
      {"options but no files", {"--backup", "--log"}, "TARGET and PATCH are missing"},
      {"a third file", {"T", "P", "extra"}, "too many arguments: 'extra'"},
      {"unknown option", {"--bogus", "T", "P"}, "unknown option '--bogus'"},
      // There are no short forms of the options.
      {"short option", {"-b", "T", "P"}, "unknown option '-b'"},
      // Options take no values.
      {"option with a value", {"--backup=yes", "T", "P"}, "unknown option '--backup=yes'"},
      // --help and --version stand alone.
      {"help with files", {"--help", "T", "P"}, "--help takes no other arguments"},
      {"version with an option", {"--quiet", "--version"}, "--version takes no other arguments"},
      // After "--" even "--quiet" is a file name: three files.
      {"options ended early", {"--", "--quiet", "T", "extra"}, "too many arguments: 'extra'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.smc", kRom);
    WriteFile(dir / "hack.ips", kPatch);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(arg == "T" ? dir / "game.smc" : arg == "P" ? dir / "hack.ips" : arg);

    Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "varnel-cli: " + c.problem +
                           "\n"
                           "Usage: varnel-cli [--backup] [--log] [--quiet] TARGET PATCH\n"
                           "       varnel-cli --help | --version\n"
                           "Try 'varnel-cli --help' for more.\n");
    EXPECT_EQ(ReadFile(dir / "game.smc"), kRom);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
  }
}

TEST(CliArguments, VersionAndHelp) {
  TempFolder dir;
  Outcome version = RunCli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Varnel 2.0 (2.0.0.234)\n");
  EXPECT_EQ(version.err, "");

  Outcome help = RunCli(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: varnel-cli [--backup] [--log] [--quiet] TARGET PATCH\n"));
  // Every exit status a script may see is listed.
  for (const char* status : {"\n  0    ", "\n  1-6  ", "\n  64   ", "\n  66   ", "\n  73   ", "\n  74   "}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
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
  const std::string closing = "\rClosing files... 100 %  record 2  offset 0x00000FA0";
  const std::vector<std::string> expected = {
      "\rMaking safety copy of the file... ",
      "\rOpening files...",
      "\rOpening files... ",
      "\rMaking backup of the file...",
      "\rMaking backup of the file... ",
      "\rPatching in progress...  record 0  offset 0x00001234",
      "\rClosing files...  record 2  offset 0x00000FA0",
      "\rClosing files... ",
  };
  size_t at = 0;
  for (const auto& line : expected) {
    at = run.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\nin: " << run.err;
  }
  // The line is wiped over its whole width at the end.
  EXPECT_EQ(run.err.substr(run.err.size() - Wipe(closing.size() - 1).size()), Wipe(closing.size() - 1));
}

TEST(CliStatusLine, ErrorMessageStartsOnAWipedLine) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", "PATCX");

  Outcome run = RunCli(Launch{.args = {dir / "game.smc", dir / "hack.ips"}, .folder = dir.path(),
                           .stderrOnTerminal = true});

  EXPECT_EQ(run.status, prBadPatch);
  const std::string copying = "Making safety copy of the file... 100 %";
  EXPECT_EQ(run.err, "\r" + copying + "\rOpening files..." + std::string(copying.size() - 16, ' ') + Wipe(16) +
                         PatchResultMessage(prBadPatch) + "\n");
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
