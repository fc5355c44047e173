// The patch command without any window: a recording view, the real engine and
// real files, and file services that fail on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>  // mkfifo

#include "CommandCases.h"
#include "CommandFiles.h"
#include "PatchCommand.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// The real file services, unless told to fail.
class FaultyFiles : public CommandFiles {
 public:
  bool failSafetyCopy = false;
  bool failRestore = false;
  bool failSync = false;

  bool CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                    const files::CopyProgress& progress) override {
    if (failSafetyCopy) return false;
    return CommandFiles::CopyToSafety(target, copy, progress);
  }
  bool Restore(const files::HeldFile& copy, const files::HeldFile& target,
               const files::CopyProgress& progress) override {
    if (failRestore) return false;
    return CommandFiles::Restore(copy, target, progress);
  }
  bool SyncTarget(const files::HeldFile& target) override {
    if (failSync) return false;
    return CommandFiles::SyncTarget(target);
  }
};

// The real file services; `afterCopy` runs once the safety copy is written.
class WatchedFiles : public CommandFiles {
 public:
  std::function<void()> afterCopy;

  bool CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                    const files::CopyProgress& progress) override {
    const bool ok = CommandFiles::CopyToSafety(target, copy, progress);
    if (afterCopy) afterCopy();
    return ok;
  }
};

std::string BoxFor(int32_t code) {
  return (code == prOk ? "success: " : "error: ") + std::string(PatchResultMessage(code));
}

}  // namespace

// The options word formed from the two check boxes reaches the engine: each box
// brings its own file, and only its own.
TEST(PatchCommand, OptionsWordAsksForTheBackupAndTheLog) {
  for (bool backup : {false, true}) {
    for (bool log : {false, true}) {
      SCOPED_TRACE(testing::Message() << "backup " << backup << ", log " << log);
      TempFolder dir;
      WriteFile(dir / "game.smc", "target");
      WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "X").Build());
      RecordingView view;
      CommandFiles files;
      const CommandResult result =
          RunPatchCommand(dir / "game.smc", dir / "hack.ips", OptionsWord(backup, log), RecordEvent, view, files);
      EXPECT_EQ(result.code, prOk);
      // As the folder lists them: Windows names the two after the upper-cased path.
      std::vector<std::string> names = {"game.smc", "hack.ips"};
#ifdef _WIN32
      if (backup) names.push_back("GAME.SMC.BAK");
      if (log) names.push_back("GAME.SMC.LOG.TXT");
#else
      if (backup) names.push_back("game.smc.BAK");
      if (log) names.push_back("game.smc.LOG.TXT");
#endif
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.Names(), names);
      EXPECT_EQ(ReadFile(dir / "game.smc"), "Xarget");
      if (backup) {
        EXPECT_EQ(ReadFile(dir / "game.smc.BAK"), "target");
      }
    }
  }
}

// Each code: its own box exactly once while the progress window is up, then the
// target holds the patched bytes (success) or its old ones, and no copy is left.
TEST(PatchCommand, EachResultShowsItsMessageOnceAndLeavesNoSafetyCopy) {
  for (int32_t code : CommandCaseCodes()) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    const auto namesBefore = dir.Names();
    RecordingView view;
    CommandFiles files;
    const CommandResult result = RunCase(c, view, files);

    SCOPED_TRACE(c.name);
    EXPECT_EQ(result.outcome, CommandOutcome::Ran);
    EXPECT_EQ(result.code, code);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"begin", BoxFor(code) + c.cause, "end"}));
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
    auto namesAfter = dir.Names();
    if (c.removePatchOnRun) namesAfter.push_back("hack.ips");
    std::sort(namesAfter.begin(), namesAfter.end());
    EXPECT_EQ(namesAfter, namesBefore);
  }
}

// The safety copy of an archive is the whole archive, taken before the run.
TEST(PatchCommand, SafetyCopyOfAnArchiveIsTheWholeArchive) {
  TempFolder dir;
  const CommandCase c = MakeCommandCase(dir, prZipFailed);
  RecordingView view;
  view.onBox = [&] { EXPECT_EQ(ReadFile(c.target + ".tmp"), c.before); };
  WatchedFiles files;
  files.afterCopy = [&] { EXPECT_EQ(ReadFile(c.target + ".tmp"), c.before); };
  RunCase(c, view, files);
  EXPECT_EQ(ReadFile(c.target), c.before);
}

TEST(PatchCommand, MissingFileStopsBeforeAnythingHappens) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "target");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "X").Build());
  ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // Windows has no FIFOs
#endif
  // Something that is there but is no file gets the reason as a last line, which
  // names it: the message does not say which of the two files it means.
  const struct {
    const char* name;
    std::string target, patch;
    std::string cause = "";
  } rows[] = {
      {"both paths empty", "", ""},
      {"target path empty", "", dir / "hack.ips"},
      {"patch path empty", dir / "game.smc", ""},
      {"target names a folder", dir / "folder", dir / "hack.ips", "\n" + dir / "folder" + ": Not a regular file"},
      {"patch names a folder", dir / "game.smc", dir / "folder", "\n" + dir / "folder" + ": Not a regular file"},
#ifndef _WIN32
      {"target is a FIFO", dir / "fifo", dir / "hack.ips", "\n" + dir / "fifo" + ": Not a regular file"},
#endif
      {"target does not exist", dir / "nothing.smc", dir / "hack.ips"},
      {"patch does not exist", dir / "game.smc", dir / "nothing.ips"},
  };
  const auto names = dir.Names();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingView view;
    CommandFiles files;
    const CommandResult result = RunPatchCommand(row.target, row.patch, 0, RecordEvent, view, files);
    EXPECT_EQ(result.outcome, CommandOutcome::MissingFile);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"error: One of the specified files doesn't exist" + row.cause}));
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(ReadFile(dir / "game.smc"), "target");
  }
}

TEST(PatchCommand, SafetyCopyFailureRunsNothing) {
  TempFolder dir;
  const CommandCase c = MakeCommandCase(dir, prOk);
  RecordingView view;
  FaultyFiles files;
  files.failSafetyCopy = true;
  const CommandResult result = RunCase(c, view, files);
  EXPECT_EQ(result.outcome, CommandOutcome::SafetyCopyFailed);
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"begin", "error: " + std::string(kSafetyCopyFailedMessage), "end"}));
  EXPECT_TRUE(RecordedEvents().empty());
  EXPECT_EQ(ReadFile(c.target), c.before);
}

// The copy is the only one left of the old content: it is kept and named, in the
// one box that tells what happened; the restore is tried before any box. A sync of
// the patched target that fails is a failure too: nothing tells success, the copy
// is kept and named.
TEST(PatchCommand, RestoreOrSyncFailureKeepsTheSafetyCopyAndSaysWhere) {
  EXPECT_EQ(SyncFailedMessage("x"), "The patched file could not be saved to the disk.\nIts original content is kept as x.");
  const struct {
    const char* name;
    int32_t code;
    bool FaultyFiles::*fault;
    CommandOutcome outcome;
    std::string box;  // before the kept copy's name and its full stop
  } rows[] = {
      {"restore fails", prBadPatch, &FaultyFiles::failRestore, CommandOutcome::RestoreFailed,
       "The IPS file appears to be not valid.\nThe original file could not be restored.\nIts copy is kept as "},
      {"sync fails", prOk, &FaultyFiles::failSync, CommandOutcome::SyncFailed,
       "The patched file could not be saved to the disk.\nIts original content is kept as "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, row.code);
    RecordingView view;
    FaultyFiles files;
    files.*row.fault = true;
    const CommandResult result = RunCase(c, view, files);
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.safetyCopy, c.target + ".tmp");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"begin", "error: " + row.box + c.target + ".tmp.", "end"}));
    EXPECT_EQ(ReadFile(c.target + ".tmp"), c.before);
  }
}

// The kept copy is named with the platform's separator between folder and name:
// "C:\roms\game.smc.tmp" on Windows, never "C:\roms/game.smc.tmp".
TEST(PatchCommand, KeptCopyIsNamedWithThePlatformsSeparator) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  {
    TempFolder dir;
    CommandCase c = MakeCommandCase(dir, prBadPatch);
    // The path as the platform writes it.
    c.target = std::filesystem::path(dir.path()).make_preferred().string() + separator + "game.smc";
    RecordingView view;
    FaultyFiles files;
    files.failRestore = true;
    const CommandResult result = RunCase(c, view, files);
    ASSERT_EQ(result.outcome, CommandOutcome::RestoreFailed);
    const std::string ending = std::string(1, separator) + "game.smc.tmp";
    ASSERT_GE(result.safetyCopy.size(), ending.size());
    EXPECT_EQ(result.safetyCopy.substr(result.safetyCopy.size() - ending.size()), ending);
#ifdef _WIN32
    EXPECT_EQ(result.safetyCopy.find('/'), std::string::npos) << result.safetyCopy;
#endif
    EXPECT_NE(view.calls.at(1).find("Its copy is kept as " + result.safetyCopy + "."), std::string::npos);
    EXPECT_EQ(ReadFile(result.safetyCopy), c.before);
  }
}

TEST(PatchCommand, ExistingTmpFilesAreNeverOverwritten) {
  for (int32_t code : {prOk, prBadPatch}) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    WriteFile(c.target + ".tmp", "someone's file");
    WriteFile(c.target + ".tmp.1", "another one");
    RecordingView view;
    // A success is told once the copy is gone; a failure while it is still there.
    view.onBox = [&] {
      if (code == prOk) {
        EXPECT_FALSE(std::filesystem::exists(c.target + ".tmp.2"));
      } else {
        EXPECT_EQ(ReadFile(c.target + ".tmp.2"), c.before);
      }
    };
    WatchedFiles files;
    files.afterCopy = [&] { EXPECT_EQ(ReadFile(c.target + ".tmp.2"), c.before); };
    RunCase(c, view, files);
    SCOPED_TRACE(code);
    EXPECT_EQ(ReadFile(c.target + ".tmp"), "someone's file");
    EXPECT_EQ(ReadFile(c.target + ".tmp.1"), "another one");
    EXPECT_FALSE(std::filesystem::exists(c.target + ".tmp.2"));
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
  }
}

// A read-only target is patched (or restored) all the same, and its safety copy
// removed afterwards.
TEST(PatchCommand, ReadOnlyTargetLeavesNoSafetyCopy) {
  for (int32_t code : {prOk, prBadPatch}) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    // The read-only attribute on Windows.
    std::filesystem::permissions(c.target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    RecordingView view;
    CommandFiles files;
    RunCase(c, view, files);
    SCOPED_TRACE(code);
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
    EXPECT_FALSE(std::filesystem::exists(c.target + ".tmp"));
  }
}

// Every step that moves a whole file reports its progress up to the whole file,
// while the progress window is up: safety copy, backup and restore of a plain
// target; extraction and re-compression of an archive's entry; a BPS patch's
// checksum passes over the original (before the backup) and the result. The syncs
// after the safety copy and after a run that succeeded are reported as the save
// step.
TEST(PatchCommand, LongStepsReportTheirProgressUpToTheWholeFile) {
  const struct {
    int32_t code;
    bool backup, zip, bps;
    std::vector<std::string> steps;
  } rows[] = {
      {prOk, true, false, false, {"safety-copy", "save", "backup", "save"}},
      {prBadPatch, false, false, false, {"safety-copy", "save", "restore"}},
      {prOk, false, true, false, {"safety-copy", "save", "extract", "compress", "save"}},
      {prOk, true, false, true, {"safety-copy", "save", "checksum", "backup", "checksum", "save"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bps ? "BPS" : row.zip ? "archive" : std::to_string(row.code));
    TempFolder dir;
    CommandCase c = MakeCommandCase(dir, row.code);
    if (row.backup) c.options = OptionsWord(true, false);
    if (row.bps) {
      // SourceRead 2, TargetRead "XYZ", SourceRead 15: ((length - 1) << 2 | action).
      const Bytes after = c.before.substr(0, 2) + "XYZ" + c.before.substr(5);
      WriteFile(c.patch, WithChecksums("BPS1" + PatchNumber(20) + PatchNumber(20) + PatchNumber(0) + PatchNumber(1 << 2) +
                                           PatchNumber(2 << 2 | 1) + "XYZ" + PatchNumber(14 << 2),
                                       c.before, after));
      c.after = after;
    }
    if (row.zip) {
      c.target = dir / "game.zip";
      WriteZip(c.target, {{"game.smc", c.before}});
    }
    RecordingView view;
    CommandFiles files;
    RunCase(c, view, files);
    if (row.bps) {
      EXPECT_EQ(ReadFile(c.target), c.after);
    }
    EXPECT_EQ(view.calls.front(), "begin");
    EXPECT_EQ(view.calls.back(), "end");
    ASSERT_EQ(view.steps.size(), row.steps.size()) << testing::PrintToString(view.steps);
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const std::string& report = view.steps[i];
      EXPECT_EQ(report.substr(0, report.find(' ')), row.steps[i]);
      if (row.steps[i] == "save") {
        EXPECT_EQ(report, "save 0/0") << "a sync is not measured";
        continue;
      }
      // The last report covers the whole file: "done/total" with done == total > 0.
      const std::string numbers = report.substr(report.find(' ') + 1);
      const std::string done = numbers.substr(0, numbers.find('/'));
      EXPECT_EQ(done, numbers.substr(numbers.find('/') + 1)) << report;
      EXPECT_NE(done, "0") << report;
    }
  }
}

// A BPS patch made for the console image after a copier's header, through the
// command (the original read from its safety copy): the image is patched, the
// header kept, and the result box says both.
TEST(PatchCommand, CopierHeaderKeptIsSaidInTheResult) {
  TempFolder dir;
  CommandCase c = MakeCommandCase(dir, prOk);
  Bytes image(32 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 % 249);
  const Bytes header = Bytes(1, '\x10') + Bytes(511, '\0');
  Bytes patched = image;
  patched.replace(0, 2, "OK");
  // TargetRead "OK", then SourceRead the rest: ((length - 1) << 2 | action).
  WriteFile(c.patch, WithChecksums("BPS1" + PatchNumber(image.size()) + PatchNumber(image.size()) + PatchNumber(0) +
                                       PatchNumber(1 << 2 | 1) + "OK" + PatchNumber((image.size() - 3) << 2),
                                   image, patched));
  c.before = header + image;
  c.after = header + patched;
  WriteFile(c.target, c.before);
  RecordingView view;
  CommandFiles files;
  const CommandResult result = RunCase(c, view, files);
  EXPECT_EQ(result.code, prOk);
  EXPECT_EQ(ReadFile(c.target), c.after);
  char verified[64];
  std::snprintf(verified, sizeof verified, "The result was verified: CRC32 %08X.", Crc32(patched));
  const std::string success = std::string("success: ") + PatchResultMessage(prOk) +
                              "\nThe 512-byte copier header was kept.\n" + verified;
  EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), success), view.calls.end())
      << testing::PrintToString(view.calls);
}
