// Faults injected at every place where the patch command and the engine write: the
// safety copy, the records (into a plain target or a ZIP target's working file), the
// extraction of the working file, the backup, the log, the new archive, its rename
// and the restore. Each row runs the real RunPatchCommand, and with it the real
// ApplyPatch, in a forked child with one fault switched on at a chosen moment of the
// run (and, for most rows, off again when the error is shown, as when a user makes
// room before pressing OK): a file-size limit, a full RAM disk, /dev/full, a folder
// in place of a file, a file or folder that root cannot write once its permission
// overrides are dropped, a mount that makes the rename fail, or a close or sync that
// fails as it does on a quota or network file system. The parent checks the
// messages shown, the outcome, the target's bytes and every name left in its folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommandFiles.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Moments of one command at which a fault can be switched on or off.
enum class Moment { BeforeCommand, Opening, Backup, FirstRecord, Closing, ErrorShown, AfterCommand };

struct Scene {
  std::string root;    // the test's folder; the patch lives here, outside the target's folder
  std::string disk;    // where the RAM disk goes, for the rows that have one
  std::string folder;  // the target's folder
  std::string target;
  std::string patch;
};

// An action of a fault; false when it could not be done (the row then fails).
using Action = std::function<bool(const Scene&)>;
struct Step {
  Moment at;
  Action action;
};
using Fault = std::vector<Step>;

Fault operator+(Fault a, const Fault& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "" is the target itself, "folder" its folder, "work/NAME" a name inside the
// engine's private work folder (which exists only during a ZIP target's run), and
// any other text a name in the target's folder.
std::string Resolve(const Scene& scene, const std::string& where) {
  if (where.empty()) return scene.target;
  if (where == "folder") return scene.folder;
  if (where.rfind("work/", 0) == 0) {
    DIR* dir = ::opendir(scene.folder.c_str());
    std::string found;
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
      const std::string path = scene.folder + "/" + entry->d_name;
      struct stat st;
      // Folders only: the backup is written under a temporary name of the same prefix.
      if (std::string(entry->d_name).rfind(".varnel-", 0) == 0 && ::lstat(path.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        found = path;
      }
    }
    if (dir) ::closedir(dir);
    return found.empty() ? "" : found + "/" + where.substr(5);
  }
  return scene.folder + "/" + where;
}

bool RemoveName(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  return ::unlink(path.c_str()) == 0;
}

// --- Faults ---------------------------------------------------------------------

// Writes past `bytes` fail with EFBIG from `at` on.
Fault SizeLimit(Moment at, uint64_t bytes) {
  return {{at, [bytes](const Scene&) { return child::LimitFileSize(bytes); }}};
}
Fault SizeLimitLifted(Moment at) {
  return {{at, [](const Scene&) { return child::LiftFileSizeLimit(); }}};
}

// Fills the RAM disk until only `slack` bytes are free.
Fault DiskFull(Moment at, off_t slack) {
  return {{at, [slack](const Scene& scene) {
             const std::string filler = scene.disk + "/filler";
             int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
             if (fd < 0) return false;
             static const std::string block(65536, 'f');
             for (;;) {
               ssize_t n = ::write(fd, block.data(), block.size());
               if (n <= 0) break;
             }
             struct stat st;
             bool ok = ::fstat(fd, &st) == 0 && st.st_size >= slack && ::ftruncate(fd, st.st_size - slack) == 0;
             return ::close(fd) == 0 && ok;
           }}};
}
Fault DiskRoomMade(Moment at) {
  return {{at, [](const Scene& scene) { return ::unlink((scene.disk + "/filler").c_str()) == 0; }}};
}

// `where` becomes a link to /dev/full: it opens, and every write to it fails.
Fault DevFull(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) {
             const std::string path = Resolve(scene, where);
             return !path.empty() && RemoveName(path) && ::symlink("/dev/full", path.c_str()) == 0;
           }}};
}

// `where` becomes a folder holding one file, keep.txt.
Fault FolderInPlace(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) {
             const std::string path = Resolve(scene, where);
             if (path.empty() || !RemoveName(path) || ::mkdir(path.c_str(), 0755) != 0) return false;
             WriteFile(path + "/keep.txt", "keep");
             return true;
           }}};
}

// `where` loses its write permission and root its power to ignore that.
Fault NotWritable(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) {
             const std::string path = Resolve(scene, where);
             struct stat st;
             if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
             return ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444) == 0 &&
                    child::SetPermissionOverrides(false);
           }}};
}
Fault WritableAgain(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) {
             const std::string path = Resolve(scene, where);
             struct stat st;
             if (!child::SetPermissionOverrides(true) || ::stat(path.c_str(), &st) != 0) return false;
             return ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644) == 0;
           }}};
}

// Further actions that rows combine with the faults above.
Fault FileAt(Moment at, const std::string& where, const Bytes& content) {
  return {{at, [where, content](const Scene& scene) {
             WriteFile(Resolve(scene, where), content);
             return true;
           }}};
}
Fault OwnedByNobody(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) { return ::chown(Resolve(scene, where).c_str(), 65534, 65534) == 0; }}};
}
Fault TargetRemoved(Moment at) {
  return {{at, [](const Scene& scene) { return ::unlink(scene.target.c_str()) == 0; }}};
}
// Renaming another file over `where` then fails with EBUSY; writing into it works.
Fault MountedOnItself(Moment at, const std::string& where) {
  return {{at, [where](const Scene& scene) { return child::BindMountOverItself(Resolve(scene, where)); }}};
}

Fault Renamed(Moment at, const std::string& from, const std::string& to) {
  return {{at, [from, to](const Scene& scene) {
             return ::rename(Resolve(scene, from).c_str(), Resolve(scene, to).c_str()) == 0;
           }}};
}

// --- Closes and syncs that fail on request -----------------------------------------
//
// No file system of a test machine loses data at the close, as a quota or network
// file system may. This program's own fclose and fsync come before the C library's
// (a program's definitions are found before those of the libraries it loads), so
// the engine's and the command's calls reach them; they do the real call and, once
// armed, make the first one on a file whose path holds one of the given fragments
// fail with the given error.
struct CallFault {
  std::vector<std::string> fragments;
  int error = 0;
};
CallFault FailingClose, FailingSync;

bool Hits(const CallFault& fault, int fd) {
  if (fault.error == 0 || fd < 0) return false;
  char path[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  if (length <= 0) return false;
  const std::string name(path, static_cast<size_t>(length));
  for (const std::string& fragment : fault.fragments) {
    if (name.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// The error the armed call is to fail with, disarming it; 0 for none.
int Fire(CallFault& fault, int fd) {
  if (!Hits(fault, fd)) return 0;
  const int error = fault.error;
  fault.error = 0;
  return error;
}

}  // namespace

extern "C" int fclose(FILE* stream) {
  static const auto real = reinterpret_cast<int (*)(FILE*)>(::dlsym(RTLD_NEXT, "fclose"));
  const int error = stream ? Fire(FailingClose, ::fileno(stream)) : 0;
  const int result = real(stream);
  if (error == 0) return result;
  errno = error;
  return EOF;
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  const int error = Fire(FailingSync, fd);
  const int result = real(fd);
  if (error == 0) return result;
  errno = error;
  return -1;
}

namespace {

// The first close (or sync) from `at` on of a file whose path holds one of
// `fragments` fails with `error`, after doing its work.
Fault CloseFails(Moment at, std::vector<std::string> fragments, int error) {
  return {{at, [fragments, error](const Scene&) {
             FailingClose = {fragments, error};
             return true;
           }}};
}
Fault SyncFails(Moment at, std::vector<std::string> fragments, int error) {
  return {{at, [fragments, error](const Scene&) {
             FailingSync = {fragments, error};
             return true;
           }}};
}

// --- Fixtures -------------------------------------------------------------------

// Bytes that do not compress: a ZIP target's archive is then about as large as its
// entry, which the sizes below rely on.
const Bytes kGame = NoiseBytes(16384, 7);

enum class Kind { Plain, Zip };
enum class PatchKind {
  Inside,     // three records inside the 16 KiB target
  Grows,      // a record at 64 KiB: the target grows to 96 KiB
  Many,       // 1,000 one-byte records inside the target: a log of about 40 KiB
  Truncated,  // one record, then the patch ends inside the next: prBadPatch
};

Bytes MakePatch(PatchKind kind) {
  IpsBuilder ips;
  switch (kind) {
    case PatchKind::Inside:
      return ips.Plain(0, "VARNEL").Run(100, 500, 0x55).Plain(8000, NoiseBytes(64, 3)).Build();
    case PatchKind::Grows:
      return ips.Plain(0, "VARNEL").Run(0x10000, 0x8000, 0x77).Build();
    case PatchKind::Many:
      for (uint32_t i = 0; i < 1000; ++i) ips.Plain(i * 16, Bytes(1, static_cast<char>('a' + i % 26)));
      return ips.Build();
    case PatchKind::Truncated:
      return ips.Plain(0, "VARNEL").Raw(Bytes("\x00\x10", 2)).Build(false);
  }
  return {};
}

// The archive of a ZIP target: the game deflated (about 16.4 KiB), then a note.
Bytes MakeArchive(const std::string& scratch) {
  WriteZip(scratch, {{"GAME.BIN", kGame}, {"README.TXT", "notes", 0}});
  Bytes bytes = ReadFile(scratch);
  ::unlink(scratch.c_str());
  return bytes;
}

// --- Rows -------------------------------------------------------------------------

enum class TargetAfter { Original, Patched, Unchecked };

struct Expect {
  CommandOutcome outcome;
  int32_t code;
  TargetAfter target;
  // Everything in the target's folder afterwards, recursively: folders end in "/",
  // links in "@". No working file, .varnel-* folder or stray .tmp may be left.
  std::vector<std::string> names;
  // Files whose content must be exactly this afterwards.
  std::vector<std::pair<std::string, Bytes>> files = {};
  // The remark shown before the result (a window adds it to the result's box),
  // if any; its cause line may follow.
  const char* remark = nullptr;
  // The cause line the first message must end with; any (or none) when empty.
  std::string cause = {};
};

struct Row {
  const char* place;  // where the program writes when the fault hits
  Kind kind;
  PatchKind patch;
  int32_t options;
  Fault fault;
  Expect expect;
  bool needsMounts = false;
  bool needsRoot = false;
};

constexpr uint64_t kDiskSize = 256 * 1024;

// --- The child's side -------------------------------------------------------------

const Scene* CurrentScene = nullptr;
const Fault* CurrentFault = nullptr;
std::string SetupErrors;

void Reach(Moment moment) {
  for (const Step& step : *CurrentFault) {
    if (step.at == moment && !step.action(*CurrentScene)) {
      SetupErrors += "a fault step failed at moment " + std::to_string(static_cast<int>(moment)) + "; ";
    }
  }
}

void OnProgress(int32_t, int32_t, int32_t number, int32_t kind) {
  if (kind == peOpening) Reach(Moment::Opening);
  if (kind == peBackup) Reach(Moment::Backup);
  if (kind == peRecord && number == 0) Reach(Moment::FirstRecord);
  if (kind == peClosing) Reach(Moment::Closing);
}

Bytes ContentOf(const std::string& path);

class RecordingView : public PatchCommandView {
 public:
  std::vector<std::string> shown;
  int begun = 0;
  int ended = 0;

  // The target as the engine left it, before the command restores it.
  Bytes beforeRestore = "<no error shown>";

  void ShowError(const std::string& message) override {
    shown.push_back("error: " + message);
    // Only the first box: the second one tells of a failed restore.
    if (shown.size() == 1) {
      beforeRestore = ContentOf(CurrentScene->target);
      Reach(Moment::ErrorShown);
    }
  }
  void ShowSuccess(const std::string& message) override { shown.push_back("success: " + message); }
  void ShowRemark(const std::string& message) override { shown.push_back("remark: " + message); }
  void BeginRun() override { ++begun; }
  void EndRun() override { ++ended; }
};

void ListInto(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      names.push_back(prefix + name + "@");
    } else if (S_ISDIR(st.st_mode)) {
      names.push_back(prefix + name + "/");
      ListInto(path, prefix + name + "/", names);
    } else {
      names.push_back(prefix + name);
    }
  }
  ::closedir(dir);
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  ListInto(folder, "", names);
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ContentOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "<missing>";
  if (!S_ISREG(st.st_mode)) return "<not a file>";
  return ReadFile(path);
}

std::string RunRowInChild(const Row& row, const Scene& scene, const Bytes& target, const Bytes& patch) {
  CurrentScene = &scene;
  CurrentFault = &row.fault;
  SetupErrors.clear();
  child::Report report;
  if (row.needsMounts && !child::MountPrivateTmpfs(scene.disk, kDiskSize)) {
    SetupErrors = "no RAM disk; ";
  }
  // Each row keeps its run records in a state folder of its own, listed with the
  // target's folder.
  ::setenv("XDG_STATE_HOME", (scene.root + "/state").c_str(), 1);
  ::mkdir(scene.folder.c_str(), 0755);
  WriteFile(scene.target, target);
  WriteFile(scene.patch, patch);

  Reach(Moment::BeforeCommand);
  RecordingView view;
  CommandFiles files;
  const CommandResult result = RunPatchCommand(scene.target, scene.patch, static_cast<PatchOptions>(row.options),
                                               OnProgress, view, files);
  Reach(Moment::AfterCommand);
  // Whatever is still switched on goes off, so that everything can be read back.
  child::LiftFileSizeLimit();
  child::SetPermissionOverrides(true);

  report.Put(SetupErrors);
  report.PutInt(static_cast<int>(result.outcome));
  report.PutInt(result.code);
  report.PutList(view.shown);
  report.PutInt(view.begun);
  report.PutInt(view.ended);
  report.Put(ContentOf(scene.target));
  std::vector<std::string> names = Listing(scene.folder);
  names.insert(names.end(), Listing(scene.root + "/state/varnel").size(), "<run record>");
  std::sort(names.begin(), names.end());
  report.PutList(names);
  report.Put(result.safetyCopy);
  report.Put(result.safetyCopy.empty() ? "" : ContentOf(result.safetyCopy));
  report.Put(view.beforeRestore);
  for (const auto& [name, content] : row.expect.files) report.Put(ContentOf(scene.folder + "/" + name));
  return report.Data();
}

// --- The parent's side ------------------------------------------------------------

std::vector<std::string> ExpectedMessages(const Expect& expect, const std::string& keptCopy) {
  if (expect.remark) return {std::string("remark: ") + expect.remark, std::string("success: ") + PatchResultMessage(prOk)};
  switch (expect.outcome) {
    case CommandOutcome::MissingFile:
      return {std::string("error: ") + kMissingFileMessage};
    case CommandOutcome::SafetyCopyFailed:
      return {std::string("error: ") + kSafetyCopyFailedMessage};
    case CommandOutcome::Ran:
      if (expect.code == prOk) return {std::string("success: ") + PatchResultMessage(prOk)};
      return {std::string("error: ") + PatchResultMessage(expect.code)};
    case CommandOutcome::RestoreFailed: {
      const std::string message = PatchResultMessage(expect.code);
      return {"error: " + message.substr(0, message.find('\n')) + "\n" + RestoreFailedMessage(keptCopy)};
    }
    case CommandOutcome::SyncFailed:
      return {"error: " + SyncFailedMessage(keptCopy)};
    default:
      break;
  }
  return {};
}

// The messages shown match the expected ones, each of which may have gained one
// last line: the system's cause.
bool SameMessages(const std::vector<std::string>& shown, const std::vector<std::string>& expected) {
  if (shown.size() != expected.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == expected[i]) continue;
    if (shown[i].rfind(expected[i] + "\n", 0) != 0) return false;
    if (shown[i].find('\n', expected[i].size() + 1) != std::string::npos) return false;
  }
  return true;
}

// Runs every row; returns how many faults were injected.
int RunRows(const std::vector<Row>& rows) {
  int injected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.place) + (row.kind == Kind::Zip ? " (ZIP target)" : " (plain target)"));
    if (row.needsRoot && ::geteuid() != 0) continue;
    TempFolder dir;
    Scene scene;
    scene.root = dir.path();
    scene.disk = dir / "disk";
    ::mkdir(scene.disk.c_str(), 0755);
    scene.folder = (row.needsMounts ? scene.disk : scene.root) + "/files";
    scene.target = scene.folder + (row.kind == Kind::Zip ? "/game.zip" : "/game.bin");
    scene.patch = dir / "hack.ips";
    const Bytes original = row.kind == Kind::Zip ? MakeArchive(dir / "scratch.zip") : kGame;
    const Bytes patch = MakePatch(row.patch);

    const child::ChildResult child =
        child::RunInChild([&] { return RunRowInChild(row, scene, original, patch); });
    ++injected;
    if (!child.exitedNormally || child.status != 0) {
      ADD_FAILURE() << child.Describe();
      continue;
    }

    child::Report report(child.report);
    EXPECT_EQ(report.Get(), "") << "the fault could not be set up";
    const auto outcome = static_cast<CommandOutcome>(report.GetInt());
    const int64_t code = report.GetInt();
    const std::vector<std::string> shown = report.GetList();
    const int64_t begun = report.GetInt();
    const int64_t ended = report.GetInt();
    const Bytes after = report.Get();
    const std::vector<std::string> names = report.GetList();
    const std::string safetyCopy = report.Get();
    const Bytes kept = report.Get();
    const Bytes beforeRestore = report.Get();

    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(row.expect.outcome));
    EXPECT_EQ(code, row.expect.code);
    const bool copyKept =
        row.expect.outcome == CommandOutcome::RestoreFailed || row.expect.outcome == CommandOutcome::SyncFailed;
    const std::string expectedCopy = copyKept ? scene.target + ".tmp" : "";
    EXPECT_TRUE(SameMessages(shown, ExpectedMessages(row.expect, expectedCopy)))
        << testing::PrintToString(shown) << " instead of "
        << testing::PrintToString(ExpectedMessages(row.expect, expectedCopy));
    // The cause ends the first message: the remark, when there is one.
    if (!row.expect.cause.empty()) {
      const std::string told = shown.empty() ? "" : shown[0];
      const std::string ending = "\n" + row.expect.cause;
      EXPECT_TRUE(told.size() > ending.size() &&
                  told.compare(told.size() - ending.size(), ending.size(), ending) == 0)
          << testing::PrintToString(shown) << " does not end with the cause " << row.expect.cause;
    }
    // The progress window is up from the safety copy on.
    const bool windowShown = outcome == CommandOutcome::Ran || outcome == CommandOutcome::RestoreFailed ||
                             outcome == CommandOutcome::SafetyCopyFailed || outcome == CommandOutcome::SyncFailed;
    EXPECT_EQ(begun, windowShown ? 1 : 0);
    EXPECT_EQ(ended, windowShown ? 1 : 0);
    if (row.expect.target == TargetAfter::Original) {
      EXPECT_TRUE(after == original) << "the target was changed";
    } else if (row.expect.target == TargetAfter::Patched) {
      EXPECT_TRUE(after == ApplyModel(original, patch)) << "the target is not patched";
    }
    std::vector<std::string> expectedNames = row.expect.names;
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(safetyCopy, expectedCopy);
    if (!expectedCopy.empty()) {
      EXPECT_TRUE(kept == original) << "the kept safety copy is not the old target";
    }
    // A ZIP target is replaced only by a complete new archive, so a failed run must
    // leave it as it was even before the command restores it.
    if (row.kind == Kind::Zip && row.expect.code != prOk) {
      EXPECT_TRUE(beforeRestore == original) << "the engine changed the archive of a failed run";
    }
    for (const auto& [name, content] : row.expect.files) EXPECT_EQ(report.Get(), content) << name;
  }
  return injected;
}

using CO = CommandOutcome;
using TA = TargetAfter;
using M = Moment;

constexpr int32_t kBackup = 0x0001;
constexpr int32_t kLog = 0x0100;

TEST(PatchCommandFaults, FileSizeLimitAtEveryWrite) {
  // Game 16 KiB, its archive about 16.4 KiB; limits are set below what the write needs.
  const std::vector<Row> rows = {
      {"safety copy", Kind::Plain, PatchKind::Inside, 0, SizeLimit(M::BeforeCommand, 4096),
       {CO::SafetyCopyFailed, prOk, TA::Original, {"game.bin"}}},
      {"records", Kind::Plain, PatchKind::Grows, 0,
       SizeLimit(M::Opening, 32768) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.bin"}}},
      {"records into the working file", Kind::Zip, PatchKind::Grows, 0,
       SizeLimit(M::FirstRecord, 32768) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.zip"}}},
      {"working file", Kind::Zip, PatchKind::Inside, 0, SizeLimit(M::Opening, 4096) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.zip"}}},
      {"backup", Kind::Plain, PatchKind::Inside, kBackup | kLog,
       SizeLimit(M::Backup, 4096) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin", "game.bin.LOG.TXT"}}},
      {"backup", Kind::Zip, PatchKind::Inside, kBackup, SizeLimit(M::Backup, 4096) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prBackupFailed, TA::Original, {"game.zip"}}},
      // The log outgrows the limit, the target does not: the log is given up, the
      // patch still applied.
      {"log", Kind::Plain, PatchKind::Many, kLog, SizeLimit(M::Opening, 20480),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT"}, {}, kLogCutShortMessage, "File too large"}},
      {"new archive", Kind::Zip, PatchKind::Inside, 0, SizeLimit(M::Closing, 4096) + SizeLimitLifted(M::ErrorShown),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}},
      // Never lifted: the restore fails too, and the safety copy is kept.
      // The record of the run stays, so that the next run puts the original back.
      {"restore", Kind::Plain, PatchKind::Truncated, 0, SizeLimit(M::Opening, 4096),
       {CO::RestoreFailed, prBadPatch, TA::Unchecked, {"game.bin", "game.bin.tmp", "<run record>"}}},
      // A failed run never changes a ZIP target's archive, so even with the disk
      // still full there is nothing to copy back and the safety copy goes.
      {"restore", Kind::Zip, PatchKind::Inside, 0, SizeLimit(M::Closing, 4096),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}},
  };
  RecordProperty("faults", RunRows(rows));
}

TEST(PatchCommandFaults, FullRamDiskOrBusyNameAtEveryWrite) {
  TempFolder probe;
  if (!child::PrivateMountsAllowed(probe.path())) GTEST_SKIP() << "no private mount namespace here";
  const std::vector<Row> rows = {
      {"safety copy", Kind::Plain, PatchKind::Inside, 0, DiskFull(M::BeforeCommand, 4096),
       {CO::SafetyCopyFailed, prOk, TA::Original, {"game.bin"}}, true},
      {"records", Kind::Plain, PatchKind::Grows, 0, DiskFull(M::Opening, 8192) + DiskRoomMade(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.bin"}}, true},
      {"working file", Kind::Zip, PatchKind::Inside, 0, DiskFull(M::Opening, 4096) + DiskRoomMade(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.zip"}}, true},
      {"records into the working file", Kind::Zip, PatchKind::Grows, 0,
       DiskFull(M::FirstRecord, 8192) + DiskRoomMade(M::ErrorShown),
       {CO::Ran, prBadTarget, TA::Original, {"game.zip"}}, true},
      {"backup", Kind::Plain, PatchKind::Inside, kBackup, DiskFull(M::Backup, 4096) + DiskRoomMade(M::ErrorShown),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin"}}, true},
      // Records overwrite pages the target already has; only the log needs new ones.
      {"log", Kind::Plain, PatchKind::Many, kLog, DiskFull(M::FirstRecord, 0),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT"}, {}, kLogCutShortMessage,
        "No space left on device"},
       true},
      {"new archive", Kind::Zip, PatchKind::Inside, 0, DiskFull(M::Closing, 4096) + DiskRoomMade(M::ErrorShown),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}, true},
      {"rename of the new archive", Kind::Zip, PatchKind::Inside, 0, MountedOnItself(M::BeforeCommand, ""),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}, true},
      {"rename of the backup", Kind::Plain, PatchKind::Inside, kBackup,
       FileAt(M::BeforeCommand, "game.bin.BAK", "old backup") + MountedOnItself(M::BeforeCommand, "game.bin.BAK"),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin", "game.bin.BAK"}, {{"game.bin.BAK", "old backup"}}}, true},
      // The target's name is gone: nothing is created in its place, the copy is kept.
      {"restore", Kind::Plain, PatchKind::Truncated, 0, TargetRemoved(M::FirstRecord),
       {CO::RestoreFailed, prBadPatch, TA::Unchecked, {"game.bin.tmp", "<run record>"}}, true},
  };
  RecordProperty("faults", RunRows(rows));
}

TEST(PatchCommandFaults, DevFullInPlaceOfAFile) {
  const std::vector<Row> rows = {
      // Names already taken are never written through: the next free name is used.
      {"safety copy", Kind::Plain, PatchKind::Inside, 0, DevFull(M::BeforeCommand, "game.bin.tmp"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.tmp@"}}},
      // The old backup's name is replaced, not written through into the device.
      {"backup", Kind::Plain, PatchKind::Inside, kBackup, DevFull(M::BeforeCommand, "game.bin.BAK"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.BAK"}, {{"game.bin.BAK", kGame}}}},
      // The link at the log's name is replaced by the log, never written through.
      {"log", Kind::Plain, PatchKind::Many, kLog, DevFull(M::BeforeCommand, "game.bin.LOG.TXT"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT"}}},
      {"new archive", Kind::Zip, PatchKind::Inside, 0, DevFull(M::Closing, "work/new.zip"),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}},
      // A link swapped in for the target is not written through.
      {"restore", Kind::Plain, PatchKind::Truncated, 0, DevFull(M::FirstRecord, ""),
       {CO::RestoreFailed, prBadPatch, TA::Unchecked, {"game.bin@", "game.bin.tmp", "<run record>"}}},
  };
  RecordProperty("faults", RunRows(rows));
}

TEST(PatchCommandFaults, FolderInPlaceOfAFile) {
  const std::vector<Row> rows = {
      {"safety copy", Kind::Plain, PatchKind::Inside, 0, FolderInPlace(M::BeforeCommand, "game.bin.tmp"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.tmp/", "game.bin.tmp/keep.txt"},
        {{"game.bin.tmp/keep.txt", "keep"}}}},
      {"backup", Kind::Plain, PatchKind::Inside, kBackup, FolderInPlace(M::BeforeCommand, "game.bin.BAK"),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin", "game.bin.BAK/", "game.bin.BAK/keep.txt"},
        {{"game.bin.BAK/keep.txt", "keep"}}}},
      {"backup", Kind::Zip, PatchKind::Inside, kBackup, FolderInPlace(M::BeforeCommand, "game.zip.BAK"),
       {CO::Ran, prBackupFailed, TA::Original, {"game.zip", "game.zip.BAK/", "game.zip.BAK/keep.txt"}}},
      {"log", Kind::Plain, PatchKind::Inside, kLog, FolderInPlace(M::BeforeCommand, "game.bin.LOG.TXT"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT/", "game.bin.LOG.TXT/keep.txt"}, {},
        kLogNotCreatedMessage}},
      {"new archive", Kind::Zip, PatchKind::Inside, 0, FolderInPlace(M::Closing, "work/new.zip"),
       {CO::Ran, prZipFailed, TA::Original, {"game.zip"}}},
      {"restore", Kind::Plain, PatchKind::Truncated, 0, FolderInPlace(M::FirstRecord, ""),
       {CO::RestoreFailed, prBadPatch, TA::Unchecked,
        {"game.bin.tmp", "game.bin/", "game.bin/keep.txt", "<run record>"}}},
  };
  RecordProperty("faults", RunRows(rows));
}

TEST(PatchCommandFaults, NotWritableWithRootOverridesDropped) {
  const std::vector<Row> rows = {
      {"safety copy", Kind::Plain, PatchKind::Inside, 0,
       NotWritable(M::BeforeCommand, "folder") + WritableAgain(M::AfterCommand, "folder"),
       {CO::SafetyCopyFailed, prOk, TA::Original, {"game.bin"}}},
      {"backup", Kind::Plain, PatchKind::Inside, kBackup,
       NotWritable(M::Backup, "folder") + WritableAgain(M::ErrorShown, "folder"),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin"}}},
      // An old log that cannot be replaced stays as it was; the run goes on without.
      {"log", Kind::Plain, PatchKind::Inside, kLog,
       FileAt(M::BeforeCommand, "game.bin.LOG.TXT", "old log") + NotWritable(M::BeforeCommand, "game.bin.LOG.TXT"),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT"}, {{"game.bin.LOG.TXT", "old log"}},
        kLogNotCreatedMessage}},
      {"working file", Kind::Zip, PatchKind::Inside, 0,
       NotWritable(M::Opening, "folder") + WritableAgain(M::ErrorShown, "folder"),
       {CO::Ran, prBadTarget, TA::Original, {"game.zip"}}},
      // The restore writes through the handle opened before the permission went.
      {"restore", Kind::Plain, PatchKind::Truncated, 0,
       NotWritable(M::FirstRecord, "") + WritableAgain(M::AfterCommand, ""),
       {CO::Ran, prBadPatch, TA::Original, {"game.bin"}}},
      // Someone else's read-only file: the engine cannot open it, so nothing was
      // changed and nothing is copied back; the safety copy goes.
      {"records (a target only its owner may make writable)", Kind::Plain, PatchKind::Inside, 0,
       OwnedByNobody(M::BeforeCommand, "") + NotWritable(M::BeforeCommand, ""),
       {CO::Ran, prBadTarget, TA::Original, {"game.bin"}}, false, true},
  };
  RecordProperty("faults", RunRows(rows));
}

// Closes and syncs that fail after every byte was handed over: each is counted, the
// first failure decides, and its cause is the message's last line.
TEST(PatchCommandFaults, FailingClosesAndSyncsAreCounted) {
  const Bytes patched = ApplyModel(kGame, MakePatch(PatchKind::Inside));
  const std::vector<Row> rows = {
      // Closed before its rename (under its temporary name) or after it (under
      // .BAK): either way a backup whose close failed is not one.
      {"close of the backup", Kind::Plain, PatchKind::Inside, kBackup,
       CloseFails(M::Backup, {"part-", ".BAK"}, EDQUOT),
       {CO::Ran, prBackupFailed, TA::Original, {"game.bin"}, {}, nullptr, "Disk quota exceeded"}},
      {"close of the log", Kind::Plain, PatchKind::Many, kLog, CloseFails(M::Opening, {".LOG.TXT"}, EIO),
       {CO::Ran, prOk, TA::Patched, {"game.bin", "game.bin.LOG.TXT"}, {}, kLogCutShortMessage, "Input/output error"}},
      {"close of the target", Kind::Plain, PatchKind::Inside, 0, CloseFails(M::Opening, {"/game.bin"}, EIO),
       {CO::Ran, prBadTarget, TA::Original, {"game.bin"}, {}, nullptr, "Input/output error"}},
      // The file was patched under its new name; its sync fails, so the success is
      // not told and the old content stays in the safety copy, recorded for the
      // next run.
      {"sync of a target renamed during the run", Kind::Plain, PatchKind::Inside, 0,
       Renamed(M::FirstRecord, "game.bin", "moved.bin") + SyncFails(M::FirstRecord, {"/moved.bin"}, EIO),
       {CO::SyncFailed, prOk, TA::Unchecked, {"moved.bin", "game.bin.tmp", "<run record>"},
        {{"moved.bin", patched}}, nullptr, "Input/output error"}},
  };
  RecordProperty("faults", RunRows(rows));
}

}  // namespace
