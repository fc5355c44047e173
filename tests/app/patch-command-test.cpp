// The patch command without any window: a recording view, the real engine and
// real files, and file services that fail on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "CommandCases.h"
#include "PatchCommand.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Writes down what the user would see, in order.
class RecordingView : public PatchCommandView {
 public:
  std::vector<std::string> calls;
  std::function<void()> onBegin;
  std::function<void()> onBox;
  // Each long step once, with the last report seen: "backup 100/100".
  std::vector<std::string> steps;

  void ShowError(const std::string& message) override {
    calls.push_back("error: " + message);
    if (onBox) onBox();
  }
  void ShowSuccess(const std::string& message) override {
    calls.push_back("success: " + message);
    if (onBox) onBox();
  }
  void ShowStep(int32_t step, int64_t done, int64_t total) override {
    const std::string name = StepName(step);
    const std::string report = name + " " + std::to_string(done) + "/" + std::to_string(total);
    if (steps.empty() || steps.back().compare(0, name.size() + 1, name + " ") != 0) {
      steps.push_back(report);
    } else {
      steps.back() = report;
    }
    // Steps run while the progress window is up, never before it or after it.
    if (calls.empty() || calls.back() == "end") calls.push_back("step outside the run");
  }
  static std::string StepName(int32_t step) {
    switch (step) {
      case skSafetyCopy: return "safety-copy";
      case skBackup: return "backup";
      case skExtract: return "extract";
      case skCompress: return "compress";
      case skRestore: return "restore";
      default: return "step " + std::to_string(step);
    }
  }
  void BeginRun() override {
    calls.push_back("begin");
    if (onBegin) onBegin();
  }
  void EndRun() override { calls.push_back("end"); }
};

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

std::string BoxFor(int32_t code) {
  return (code == prOk ? "success: " : "error: ") + std::string(PatchResultMessage(code));
}


CommandResult RunCase(const CommandCase& c, RecordingView& view, CommandFiles& files) {
  if (c.removePatchOnRun) view.onBegin = [&c] { std::remove(c.patch.c_str()); };
  RecordedEvents().clear();
  return RunPatchCommand(c.target, c.patch, c.options, RecordEvent, view, files);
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
      std::vector<std::string> names = {"game.smc", "hack.ips"};
      if (backup) names.push_back("game.smc.BAK");
      if (log) names.push_back("game.smc.LOG.TXT");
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
  CommandFiles files;
  RunCase(c, view, files);
  EXPECT_EQ(ReadFile(c.target), c.before);
}

TEST(PatchCommand, MissingFileStopsBeforeAnythingHappens) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "target");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "X").Build());
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Something that is there but is no file gets the reason as a last line.
  const struct {
    const char* name;
    std::string target, patch;
    std::string cause = "";
  } rows[] = {
      {"both paths empty", "", ""},
      {"target path empty", "", dir / "hack.ips"},
      {"patch path empty", dir / "game.smc", ""},
      {"target names a folder", dir / "folder", dir / "hack.ips", "\nNot a regular file"},
      {"patch names a folder", dir / "game.smc", dir / "folder", "\nNot a regular file"},
      {"target is a FIFO", dir / "fifo", dir / "hack.ips", "\nNot a regular file"},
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

TEST(PatchCommand, ExistingTmpFilesAreNeverOverwritten) {
  for (int32_t code : {prOk, prBadPatch}) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    WriteFile(c.target + ".tmp", "someone's file");
    WriteFile(c.target + ".tmp.1", "another one");
    RecordingView view;
    view.onBox = [&] { EXPECT_EQ(ReadFile(c.target + ".tmp.2"), c.before); };
    CommandFiles files;
    RunCase(c, view, files);
    SCOPED_TRACE(code);
    EXPECT_EQ(ReadFile(c.target + ".tmp"), "someone's file");
    EXPECT_EQ(ReadFile(c.target + ".tmp.1"), "another one");
    EXPECT_FALSE(files::FileExists(c.target + ".tmp.2"));
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
  }
}

// A read-only target is patched (or restored) all the same, and its safety copy
// removed afterwards.
TEST(PatchCommand, ReadOnlyTargetLeavesNoSafetyCopy) {
  for (int32_t code : {prOk, prBadPatch}) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    ASSERT_EQ(::chmod(c.target.c_str(), 0444), 0);
    RecordingView view;
    CommandFiles files;
    RunCase(c, view, files);
    SCOPED_TRACE(code);
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
    EXPECT_FALSE(files::FileExists(c.target + ".tmp"));
  }
}

// The safety copy, the backup and the log are no more open than the target, from
// their first byte on.
TEST(PatchCommand, CopiesAreNoMoreOpenThanTheTarget) {
  for (mode_t mode : {0600, 0640, 0400}) {
    SCOPED_TRACE(testing::Message() << "target mode 0" << std::oct << mode);
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, prOk);
    ASSERT_EQ(::chmod(c.target.c_str(), mode), 0);
    const mode_t open = (mode | 0200) & 0666;  // a read-only target gets its owner's write permission
    RecordingView view;
    view.onBox = [&] {
      struct stat st;
      ASSERT_EQ(::stat((c.target + ".tmp").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777 & ~open, 0u) << "the safety copy is more open";
    };
    CommandFiles files;
    RunPatchCommand(c.target, c.patch, OptionsWord(true, true), RecordEvent, view, files);
    for (const char* suffix : {".BAK", ".LOG.TXT"}) {
      struct stat st;
      ASSERT_EQ(::stat((c.target + suffix).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777 & ~open, 0u) << suffix << " is more open";
    }
    EXPECT_EQ(ReadFile(c.target), c.after);
  }
}


// Every step that moves a whole file reports its progress up to the whole file,
// while the progress window is up: safety copy, backup and restore of a plain
// target; extraction and re-compression of an archive's entry.
TEST(PatchCommand, LongStepsReportTheirProgressUpToTheWholeFile) {
  const struct {
    int32_t code;
    bool backup, zip;
    std::vector<std::string> steps;
  } rows[] = {
      {prOk, true, false, {"safety-copy", "backup"}},
      {prBadPatch, false, false, {"safety-copy", "restore"}},
      {prOk, false, true, {"safety-copy", "extract", "compress"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zip ? "archive" : std::to_string(row.code));
    TempFolder dir;
    CommandCase c = MakeCommandCase(dir, row.code);
    if (row.backup) c.options = OptionsWord(true, false);
    if (row.zip) {
      c.target = dir / "game.zip";
      WriteZip(c.target, {{"game.smc", c.before}});
    }
    RecordingView view;
    CommandFiles files;
    RunCase(c, view, files);
    EXPECT_EQ(view.calls.front(), "begin");
    EXPECT_EQ(view.calls.back(), "end");
    ASSERT_EQ(view.steps.size(), row.steps.size()) << testing::PrintToString(view.steps);
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const std::string& report = view.steps[i];
      EXPECT_EQ(report.substr(0, report.find(' ')), row.steps[i]);
      // The last report covers the whole file: "done/total" with done == total > 0.
      const std::string numbers = report.substr(report.find(' ') + 1);
      const std::string done = numbers.substr(0, numbers.find('/'));
      EXPECT_EQ(done, numbers.substr(numbers.find('/') + 1)) << report;
      EXPECT_NE(done, "0") << report;
    }
  }
}
