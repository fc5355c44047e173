// POSIX only: a ZIP target where links, owners, permission bits, file-size limits
// (in forked children) and locks matter: names swapped for links during the run,
// writes that fail past a limit, a dead run's folder told from a live one by its
// lock, the owner and the permission bits kept, hard links written in place.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipForge.h"
#include "ZipTargetScene.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace fs = std::filesystem;

namespace {

// The backup copies the archive the run opened and read: a link to a secret put
// in the archive's place after the extraction reaches neither the backup nor the
// new archive, and the run refuses to replace what is no longer the archive.
TEST(ZipTargetRun, BackupCopiesTheArchiveReadNotTheNameSwappedIn) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(7000)}, {"notes.txt", "notes"}});
  WriteFile(s.patch, IpsBuilder().Plain(5, "patched").Build());
  const std::string secret = s.dir / "secret";
  WriteFile(secret, "the victim's secret");
  const Bytes before = ReadFile(s.archive);
  const int32_t result = ApplyWithHook(s.archive, s.patch, 0x0001, [&](const ProgressEventRecord& e) {
    if (e.kind != peBackup) return;
    fs::rename(s.archive, s.roms + "/moved.zip");
    fs::create_symlink(secret, s.archive);
  });
  EXPECT_EQ(result, prZipFailed);
  EXPECT_TRUE(ReadFile(s.archive + ".BAK") == before) << "the backup is not the archive that was read";
  EXPECT_EQ(ReadFile(secret), "the victim's secret");
  EXPECT_TRUE(fs::is_symlink(s.archive));
  EXPECT_TRUE(ReadFile(s.roms + "/moved.zip") == before);
}

// The run's folder is held, not named: at peClosing someone who may write the
// archive's folder moves the run's folder away and puts their own in its place,
// with links at the names the run uses. The run never reaches through them: the
// linked file keeps its bytes and mode, the archive gets the patch, and the
// folder put in place is not the run's to remove.
TEST(ZipTargetFailure, WorkFolderSwappedDuringTheRun) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(1000)}, {"notes.txt", "notes"}});
  const Bytes patch = IpsBuilder().Plain(0, "A").Plain(10, "B").Build();
  WriteFile(s.patch, patch);
  const std::string victim = s.dir / "victim";
  WriteFile(victim, "not yours");
  ::chmod(victim.c_str(), 0600);
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(s.roms)) before.push_back(entry.path().filename().string());

  std::string folder;
  const int32_t result = ApplyWithHook(s.archive, s.patch, 0, [&](const ProgressEventRecord& e) {
    if (e.kind != peClosing) return;
    folder = RunFolderBeside(s.roms, before);
    if (folder.empty()) return;
    fs::rename(folder, s.dir / "moved");
    MakeFolder(folder);
    for (const char* name : {"new.zip", "entry"}) fs::create_symlink(victim, folder + "/" + name);
  });
  ASSERT_FALSE(folder.empty()) << "the run made no folder beside the archive";
  EXPECT_EQ(result, prOk);
  EXPECT_EQ(ReadFile(victim), "not yours");
  EXPECT_EQ(FileMode(victim), 0600u);
  EXPECT_EQ(ReadZip(s.archive).at(0).data, ApplyModel(Numbered(1000), patch));
  EXPECT_TRUE(fs::is_symlink(folder + "/new.zip")) << "the folder put in place was changed";
  EXPECT_TRUE(fs::is_empty(s.dir / "moved")) << "the run left its own files behind";
}

// The entry's name is read once, when the whole directory is checked: while a
// writer flips the length of the first entry's name in the directory between 8
// and 65,535 during each run, a run either refuses the archive or writes the entry
// under the name it checked. (A second reading, taken as it came, ran 64 KiB past
// the run's 256-byte name field: the archive comment gives the long name its bytes.)
TEST(ZipTargetFailure, NameChangedDuringTheRunNeverTaken) {
  std::vector<ZipEntry> entries{{"game.bin", Numbered(1000)}};
  // Many entries make the check take long enough for the flips to fall within it.
  for (int i = 0; i < 300; ++i) entries.push_back({"n" + std::to_string(i), "x", 0});
  int refused = 0;
  for (int run = 0; run < 15; ++run) {
    Scene s;
    WriteZip(s.archive, entries, std::string(65000, 'c'));
    WriteFile(s.patch, IpsBuilder().Plain(0, "A").Build());
    const off_t field = static_cast<off_t>(Layout(ReadFile(s.archive))[0].central + 28);
    const int fd = ::open(s.archive.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
      const unsigned char lengths[2][2] = {{8, 0}, {0xFF, 0xFF}};
      for (int i = 0; !stop; i ^= 1) {
        if (::pwrite(fd, lengths[i], 2, field) != 2) break;
      }
      ::pwrite(fd, lengths[0], 2, field);
    });
    const int32_t result = Apply(s.archive, s.patch);
    stop = true;
    flipper.join();
    ::close(fd);
    if (result != prOk) {
      ++refused;
      continue;
    }
    EXPECT_EQ(Facts(ReadFile(s.archive), 0).name, "game.bin") << "run " << run;
  }
  std::cout << "name flipped during 15 runs: " << refused << " refused, " << 15 - refused << " patched\n";
}

// The archive's name is given to another file while the run works: the new
// archive does not replace that file, the old archive is as it was, the cause is
// told. The log keeps its records but gets no footer, and the next run counts its
// records from 0 again.
TEST(ZipTargetFailure, ArchiveReplacedDuringTheRun) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(1000)}, {"notes.txt", "notes"}});
  const Bytes patch = IpsBuilder().Plain(0, "A").Plain(10, "B").Build();
  WriteFile(s.patch, patch);
  const Bytes original = ReadFile(s.archive);
  const std::string moved = s.roms + "/moved.zip";
  const int32_t result = ApplyWithHook(s.archive, s.patch, 0x0100, [&](const ProgressEventRecord& e) {
    if (e.kind != peClosing) return;
    fs::rename(s.archive, moved);
    WriteFile(s.archive, "someone else's file");
  });
  EXPECT_EQ(result, prZipFailed);
  EXPECT_STREQ(PatchFailureCause(), "the archive was replaced by another file during the run");
  EXPECT_EQ(ReadFile(s.archive), "someone else's file");
  EXPECT_TRUE(ReadFile(moved) == original);
  EXPECT_EQ(Tree(s.roms), (std::vector<std::string>{"game.zip", "game.zip.LOG.TXT", "moved.zip"}));
  const Bytes log = ReadFile(s.archive + ".LOG.TXT");
  EXPECT_NE(log.find("0x0000000A"), Bytes::npos) << log;
  EXPECT_EQ(log.find("Number of patches"), Bytes::npos) << log;

  fs::rename(moved, s.archive);
  ASSERT_EQ(Apply(s.archive, s.patch, 0x0100), prOk);
  EXPECT_EQ(RecordedEvents().at(1), (ProgressEventRecord{0, 1, 0, peRecord}));
  EXPECT_NE(ReadFile(s.archive + ".LOG.TXT").find("Number of patches: 2\n"), Bytes::npos);
}

// Writes that fail because no file may grow past a limit. Beyond the working file
// (which holds the whole entry) the limit stops the new archive inside the patched
// entry, inside a carried-over entry, or in the central directory that zipClose
// writes last; below it, the extraction; and a backup of the whole archive. The
// limits come from the archive that a run without a limit writes.
TEST(ZipTargetFailure, FailedWritesLeaveArchiveUnchanged) {
  const Bytes game = NoiseBytes(150000, 31);
  const auto arrange = [&](Scene& s) {
    WriteZip(s.archive, {{"game.bin", game}, {"save.srm", NoiseBytes(20000, 32), 0}, {"notes.txt", "notes"}});
    WriteFile(s.patch, IpsBuilder().Plain(10, "hello").Build());
  };
  size_t finalSize = 0;
  std::vector<RawEntry> layout;
  {
    Scene reference;
    arrange(reference);
    ASSERT_EQ(Apply(reference.archive, reference.patch), prOk);
    const Bytes written = ReadFile(reference.archive);
    finalSize = written.size();
    layout = Layout(written);
  }
  struct Case {
    const char* why;
    size_t limit;
    int32_t options;
    int32_t expected;
  };
  const Case cases[] = {
      {"inside the patched entry", game.size() + 16, 0, prZipFailed},
      {"inside a carried-over entry", layout.at(1).data + 1000, 0, prZipFailed},
      {"in the central directory", finalSize - 1, 0, prZipFailed},
      {"while extracting the entry", game.size() - 1000, 0, prBadTarget},
      {"while copying the archive for the backup", game.size() + 16, 0x0001, prBackupFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_LT(c.limit, finalSize);
    Scene s;
    arrange(s);
    const Untouched untouched{s};
    EXPECT_EQ(child::RunWithFileSizeLimit(c.limit, [&] { return Apply(s.archive, s.patch, c.options); }), c.expected);
    untouched.Check();
  }
}

// A run removes its own work folder and nothing else: folders named as a dead
// run's would be (a user's folder renamed so, say) keep all they hold, locked or
// not. Those a killed run really made are listed in its run record, and the next
// patch command removes them by identity.
TEST(ZipTargetRun, FoldersNamedAsWorkFoldersAreLeftAlone) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(100)}});
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  WriteFile(MakeFolder(s.roms + "/.varnel-AbCdEf") + "/entry", "a user's file");
  WriteFile(MakeFolder(s.roms + "/.varnel-Dead01") + "/new.zip", "another file of theirs");
  const std::string live = MakeFolder(s.roms + "/.varnel-Live01");
  WriteFile(live + "/entry", "a living run's working file");
  WriteFile(s.roms + "/.varnel-backup", "not a folder");
  const int lock = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  ::close(lock);
  EXPECT_EQ(Tree(s.roms),
            (std::vector<std::string>{".varnel-AbCdEf/", ".varnel-AbCdEf/entry", ".varnel-Dead01/",
                                      ".varnel-Dead01/new.zip", ".varnel-Live01/", ".varnel-Live01/entry",
                                      ".varnel-backup", "game.zip"}));
}

TEST(ZipTargetRun, ReadOnlyArchivePatchedAndWritableAfterwards) {
  struct Case {
    const char* why;
    mode_t mode;
    Bytes patch;
    int32_t expected;
    mode_t after;
  };
  const Case cases[] = {
      {"read-only archive", 0444, IpsBuilder().Plain(0, "X").Build(), prOk, 0644},
      {"read-only archive, the run fails", 0444, "not a patch", prBadPatch, 0644},
      {"other permission bits kept", 0640, IpsBuilder().Plain(0, "X").Build(), prOk, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    WriteZip(s.archive, {{"game.bin", Numbered(100)}});
    WriteFile(s.patch, c.patch);
    fs::permissions(s.archive, static_cast<fs::perms>(c.mode));
    const Bytes before = ReadFile(s.archive);
    EXPECT_EQ(Apply(s.archive, s.patch), c.expected);
    EXPECT_EQ(FileMode(s.archive), c.after);
    if (c.expected == prOk) {
      EXPECT_EQ(ReadZip(s.archive)[0].data, ApplyModel(Numbered(100), c.patch));
    } else {
      EXPECT_TRUE(ReadFile(s.archive) == before);
    }
  }
}

// A link to the archive stays a link: the file it leads to gets the patched archive.
TEST(ZipTargetRun, ArchiveReachedThroughALink) {
  Scene s;
  const std::string real = s.roms + "/real.zip";
  WriteZip(real, {{"game.bin", Numbered(100)}});
  ASSERT_EQ(::symlink("real.zip", s.archive.c_str()), 0);
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  const auto listing = s.Listing();
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  struct stat st;
  ASSERT_EQ(::lstat(s.archive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  Bytes expected = Numbered(100);
  expected[0] = 'X';
  EXPECT_EQ(ReadZip(real).at(0).data, expected);
  EXPECT_EQ(s.Listing(), listing);
}

// The new archive replaces the old one under its owner, not under whoever ran
// the patch. Only root can give a file away, so the test needs it.
TEST(ZipTargetRun, OwnerKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the archive another owner";
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(100)}});
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  ASSERT_EQ(::chown(s.archive.c_str(), 4321, 8765), 0);
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  struct stat st;
  ASSERT_EQ(::stat(s.archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

// An archive with several names (hard links) is written back in place: every name
// sees the patch, and they stay one file.
TEST(ZipTargetRun, HardLinkedArchiveWrittenInPlace) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(5000)}, {"notes.txt", "notes"}}, "comment");
  const std::string other = s.dir / "other-name.zip";
  ASSERT_EQ(::link(s.archive.c_str(), other.c_str()), 0);
  const Bytes patch = IpsBuilder().Plain(0, "X").Plain(6000, "grown").Build();
  WriteFile(s.patch, patch);
  struct stat before;
  ASSERT_EQ(::stat(s.archive.c_str(), &before), 0);
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  struct stat after, otherAfter;
  ASSERT_EQ(::stat(s.archive.c_str(), &after), 0);
  ASSERT_EQ(::stat(other.c_str(), &otherAfter), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(otherAfter.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadZip(other).at(0).data, ApplyModel(Numbered(5000), patch));
  EXPECT_EQ(ReadZipComment(other), "comment");
  EXPECT_EQ(Tree(s.roms), std::vector<std::string>{"game.zip"});
}

// Replacing the archive needs the right to write it, as patching a plain file
// does: an archive of another user that this one may not write is refused, and
// stays as it was, with its owner. Only root can make such a file, and is then
// bound by permission bits in a child of its own.
TEST(ZipTargetRun, ArchiveThatMayNotBeWrittenRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the archive another owner";
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(100)}});
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  ASSERT_EQ(::chown(s.archive.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(s.archive.c_str(), 0644), 0);
  const Untouched untouched{s};
  const child::ChildResult child = child::RunInChild([&] {
    if (!child::SetPermissionOverrides(false)) throw std::runtime_error("cannot drop the overrides");
    child::Report report;
    report.PutInt(Apply(s.archive, s.patch));
    report.Put(PatchFailureCause());
    return report.Data();
  });
  ASSERT_TRUE(child.exitedNormally && child.status == 0) << child.Describe();
  child::Report report(child.report);
  EXPECT_EQ(report.GetInt(), prBadTarget);
  EXPECT_EQ(report.Get(), "Permission denied");
  untouched.Check();
  struct stat st;
  ASSERT_EQ(::stat(s.archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
