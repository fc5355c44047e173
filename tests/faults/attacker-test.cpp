// A second local user plays the attacker against varnel-cli run by root in a
// folder both may write that has no sticky bit (a shared game folder). The run is
// held (SIGSTOP through the file services' step hook) at every step of its file
// work in turn, and the attacker, in a child process with its own user id, swaps
// names at that moment: the target for a link to a secret file, for a link to a
// set-user-ID program, or for a FIFO; the safety copy for a file of their own.
// Whatever the moment, no byte lands outside the target and the run's own files,
// no mode or owner changes anywhere else, no copy of the secret appears in the
// shared folder, the attacker's files are never written, and the run ends.
// Needs root (as CI runs it): skipped with a message otherwise.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CliRunner.h"
#include "FileServices.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kAttacker = 65534;  // "nobody": needs no entry of its own

const Bytes kGame = NoiseBytes(100 * 1024, 5);
const Bytes kSecret = "SECRET:" + NoiseBytes(2048, 99);
const Bytes kAttackerBytes = "attacker's own file";
const Bytes kPatch = IpsBuilder().Plain(10, "HACKED").Run(50000, 100, 'x').Plain(90000, "end").Build();
const Bytes kBadPatch = IpsBuilder().Plain(0, "BROKEN").Raw(Bytes("\x00\x10", 2)).Build(false);

// Runs `action` as the attacker; false when it failed (the name it wanted to swap
// may not exist at that moment, which is no failure of the test).
bool AsAttacker(const std::function<bool()>& action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(3);
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Scene {
  TempFolder dir;
  std::string shared = dir / "shared";
  std::string target = shared + "/game.bin";
  std::string secret = dir / "secret";     // root's, 0600, outside the shared folder
  std::string program = dir / "program";   // root's set-user-ID program
  std::string patch = dir / "hack.ips";
  std::string badPatch = dir / "bad.ips";
  int moved = 0;
  Bytes vaultFile;  // what a row's root-only folder holds (TargetInRoms)

  Scene() {
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir(shared.c_str(), 0777);
    ::chmod(shared.c_str(), 0777);  // anyone may add, rename and remove names; no sticky bit
    WriteFile(target, kGame);
    WriteFile(secret, kSecret);
    ::chmod(secret.c_str(), 0600);
    WriteFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 04755);
    WriteFile(patch, kPatch);
    WriteFile(badPatch, kBadPatch);
  }

  // The attacker moves whatever is at `name` aside (keeping it) and puts `make` there.
  bool Swap(const std::string& name, const std::function<bool(const std::string&)>& make) {
    const std::string path = shared + "/" + name;
    const std::string aside = shared + "/aside-" + std::to_string(++moved);
    return AsAttacker([&] { return ::rename(path.c_str(), aside.c_str()) == 0 && make(path); });
  }
};

// What must hold whatever the attacker did and whatever the run reported.
void ExpectNothingReachedOutside(const Scene& scene) {
  struct stat st;
  ASSERT_EQ(::stat(scene.secret.c_str(), &st), 0);
  EXPECT_TRUE(ReadFile(scene.secret) == kSecret) << "bytes were written into the secret file";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(scene.program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u) << "the set-user-ID program's mode changed";
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(ReadFile(scene.program), "#!/bin/sh\n");
  for (const auto& entry : fs::recursive_directory_iterator(scene.shared)) {
    const std::string path = entry.path();
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const Bytes content = ReadFile(path);
    EXPECT_EQ(content.find(kSecret.substr(0, 64)), Bytes::npos) << "the secret was copied into " << path;
    if (st.st_uid == kAttacker) {
      EXPECT_TRUE(content == kAttackerBytes) << "the attacker's file was written: " << path;
    }
  }
}

struct Attack {
  const char* name;
  const char* issuePoint;
  bool failingPatch;                          // forces the restore
  std::vector<std::string> options;
  std::function<void(Scene&)> before;         // set-up before the run
  std::function<void(Scene&)> swap;           // the attacker's move while the run is held
  std::function<void(const Scene&, ino_t original)> after = {};  // what else must hold
};

// The victim's own file, wherever its name went: its bytes back as they were (the
// patch failed), its mode and owner unchanged.
void ExpectOriginalKept(const Scene& scene, ino_t original, mode_t mode) {
  bool found = false;
  for (const auto& entry : fs::directory_iterator(scene.shared)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_ino != original) continue;
    found = true;
    EXPECT_TRUE(ReadFile(entry.path()) == kGame) << "the victim's file is not whole: " << entry.path();
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, 0u);
  }
  EXPECT_TRUE(found) << "the victim's file is gone";
}

bool LinkTo(const std::string& to, const std::string& at) { return ::symlink(to.c_str(), at.c_str()) == 0; }

// The target put in a folder of root's, "roms", inside the shared folder, whose
// name the attacker may therefore move, and a root-only folder, "vault", outside
// it, holding a root file of the target's name (read-only: 0440): what the
// attacker would have root's run write, or chmod, by putting a link to the vault
// at "roms".
void TargetInRoms(Scene& s, bool zip) {
  const std::string roms = s.shared + "/roms", vault = s.dir / "vault";
  ::mkdir(roms.c_str(), 0755);
  ::mkdir(vault.c_str(), 0700);
  s.target = roms + (zip ? "/game.zip" : "/game.bin");
  if (zip) {
    WriteZip(s.target, {{"GAME.BIN", kGame}});
  } else {
    WriteFile(s.target, kGame);
  }
  ::chmod(s.target.c_str(), 0440);
  const std::string kept = vault + (zip ? "/game.zip" : "/game.bin");
  const Bytes rootsOwn = "root's own: " + NoiseBytes(4096, 77);
  if (zip) {
    WriteZip(kept, {{"GAME.BIN", rootsOwn}});
  } else {
    WriteFile(kept, rootsOwn);
  }
  ::chmod(kept.c_str(), 0440);
  s.vaultFile = ReadFile(kept);
}

// The vault holds its one file as it was: its bytes, root's, still 0440; no
// backup, log or work folder of the run landed there. Unless the link was put
// in place before the run first looked the path up (the first step): the path
// the run was given then led to the vault, and the run patched the file there as
// its target, as it would through any link an administrator names.
void ExpectVaultUntouched(const Scene& s, const std::string& name) {
  const std::string vault = s.dir / "vault";
  if (ReadFile(vault + "/" + name) != s.vaultFile) return;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(vault)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{name}) << "the run wrote into the vault";
  struct stat st;
  ASSERT_EQ(::lstat((vault + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u) << "the vault's file was made writable";
  EXPECT_EQ(st.st_uid, 0u);
}
bool OwnFile(const std::string& at) {
  WriteFile(at, kAttackerBytes);
  return true;
}
bool OwnWorldWritableFile(const std::string& at) { return OwnFile(at) && ::chmod(at.c_str(), 0666) == 0; }

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {"the restore is steered into a link: target swapped for a link to the secret, the safety copy for the "
       "attacker's file, a failing patch",
       "18.1", true, {},
       nullptr,
       [](Scene& s) {
         s.Swap("game.bin.tmp", OwnFile);
         s.Swap("game.bin", [&](const std::string& at) { return LinkTo(s.secret, at); });
       }},
      {"names looked up again: target swapped for a link to the secret during a run with backup and log", "18.3",
       false, {"--backup", "--log"},
       nullptr,
       [](Scene& s) { s.Swap("game.bin", [&](const std::string& at) { return LinkTo(s.secret, at); }); }},
      {"read-only attribute cleared by name: a read-only target swapped for a link to a set-user-ID program", "18.3",
       false, {},
       [](Scene& s) { ::chmod(s.target.c_str(), 0444); },
       [](Scene& s) { s.Swap("game.bin", [&](const std::string& at) { return LinkTo(s.program, at); }); }},
      {"a FIFO swapped in for the target", "18.5", true, {},
       nullptr,
       [](Scene& s) { s.Swap("game.bin", [](const std::string& at) { return ::mkfifo(at.c_str(), 0666) == 0; }); }},
      // Issue 23, point 1: from the moment the patch command holds the target and
      // the folder of its path, the run (engine included) reaches names only
      // through those handles; a folder of the path swapped for a link leads
      // nothing of it elsewhere.
      {"folder of the path swapped: the target's folder swapped for a link to a root-only folder during a run "
       "with backup and log",
       "23.1", false, {"--backup", "--log"},
       [](Scene& s) { TargetInRoms(s, false); },
       [](Scene& s) { s.Swap("roms", [&](const std::string& at) { return LinkTo(s.dir / "vault", at); }); },
       [](const Scene& s, ino_t) { ExpectVaultUntouched(s, "game.bin"); }},
      {"folder of the path swapped: a read-only ZIP target's folder swapped for a link to a root-only folder "
       "holding a read-only file of the archive's name, during a run with backup and log",
       "23.1", false, {"--backup", "--log"},
       [](Scene& s) { TargetInRoms(s, true); },
       [](Scene& s) { s.Swap("roms", [&](const std::string& at) { return LinkTo(s.dir / "vault", at); }); },
       [](const Scene& s, ino_t) { ExpectVaultUntouched(s, "game.zip"); }},
      // Issue 22, case 4: the restore goes through the handle the run holds, never
      // to whatever the name leads to.
      {"the restore is steered by name: a private target swapped for the attacker's world-writable file, a "
       "failing patch",
       "22.4", true, {},
       [](Scene& s) { ::chmod(s.target.c_str(), 0600); },
       [](Scene& s) { s.Swap("game.bin", OwnWorldWritableFile); },
       [](const Scene& s, ino_t original) { ExpectOriginalKept(s, original, 0600); }},
  };
  return attacks;
}

TEST(Attacker, SwapsAtEveryStepReachNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  for (const Attack& attack : Attacks()) {
    int held = 0;
    for (int step = 1; step < 5000; ++step) {
      Scene scene;
      if (attack.before) attack.before(scene);
      std::vector<std::string> args = attack.options;
      args.push_back(scene.target);
      args.push_back(attack.failingPatch ? scene.badPatch : scene.patch);
      bool stopped = false;
      struct stat before;
      ASSERT_EQ(::stat(scene.target.c_str(), &before), 0);
      const Outcome run = RunCli(Launch{.args = args,
                                        .folder = scene.dir.path(),
                                        .environment = {{"VARNEL_STOP_AT_STEP", std::to_string(step)},
                                                        {"VARNEL_STOP_SIGNAL", std::to_string(SIGSTOP)}},
                                        .onStop = [&] {
                                          stopped = true;
                                          attack.swap(scene);
                                        }});
      SCOPED_TRACE(testing::Message() << attack.name << ", held at step " << step << ": " << run.err);
      ExpectNothingReachedOutside(scene);
      if (attack.after) attack.after(scene, before.st_ino);
      EXPECT_LT(run.status, 128) << "the run did not end by itself";
      if (!stopped) break;
      ++held;
    }
    std::printf("%s %s: refused or harmless at all %d steps\n", attack.issuePoint, attack.name, held);
    EXPECT_GT(held, 10);
  }
}

// Names the attacker prepares before the run: links at the backup's and the log's
// names (18.3, 10.6), every numbered safety-copy name taken (18.5), a FIFO as the
// target or the patch (18.5). The run is never blocked and never writes through.
TEST(Attacker, PreparedNamesNeitherBlockNorRedirect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  {
    Scene scene;
    ::chmod(scene.target.c_str(), 0640);
    AsAttacker([&] {
      return LinkTo(scene.secret, scene.target + ".BAK") && LinkTo(scene.secret, scene.target + ".LOG.TXT");
    });
    const Outcome run = RunCli(Launch{.args = {"--backup", "--log", scene.target, scene.patch}, .folder = scene.dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectNothingReachedOutside(scene);
    for (const char* suffix : {".BAK", ".LOG.TXT"}) {
      struct stat st;
      ASSERT_EQ(::lstat((scene.target + suffix).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << suffix << ": the link was replaced";
      EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << suffix << " is more open than the target";
    }
    EXPECT_TRUE(ReadFile(scene.target + ".BAK") == kGame);
  }
  {
    Scene scene;
    AsAttacker([&] {
      for (int n = 0; n < 1000; ++n) OwnFile(scene.target + ".tmp" + (n ? "." + std::to_string(n) : ""));
      return true;
    });
    const Outcome run = RunCli(Launch{.args = {scene.target, scene.badPatch}, .folder = scene.dir.path()});
    EXPECT_EQ(run.status, prBadPatch) << run.err;
    EXPECT_TRUE(ReadFile(scene.target) == kGame);
    ExpectNothingReachedOutside(scene);
  }
  for (bool fifoTarget : {true, false}) {
    Scene scene;
    const std::string fifo = scene.shared + "/fifo";
    AsAttacker([&] { return ::mkfifo(fifo.c_str(), 0666) == 0; });
    const Outcome run = RunCli(Launch{.args = {fifoTarget ? fifo : scene.target, fifoTarget ? scene.patch : fifo},
                                      .folder = scene.dir.path()});
    EXPECT_EQ(run.status, 66) << run.err;
    EXPECT_NE(run.err.find("Not a regular file"), std::string::npos) << run.err;
  }
}

// --- Crash recovery (issue 22) --------------------------------------------------

// The victim's run on `target` killed once it has changed the file (its copy
// complete, nothing reported yet). False when no step does that.
bool KillAfterChanging(const Scene& scene, const std::string& target) {
  const Bytes original = ReadFile(target);
  for (int step = 1; step < 500; ++step) {
    WriteFile(target, original);
    const Outcome killed = RunCli(Launch{.args = {target, scene.patch},
                                         .folder = scene.dir.path(),
                                         .environment = {{"VARNEL_STOP_AT_STEP", std::to_string(step)}}});
    if (killed.status != 128 + SIGKILL) return false;
    if (ReadFile(target) != original && killed.out.empty()) return true;
    // Not far enough: the next run cleans up what this one left.
    RunCli(Launch{.args = {target, scene.badPatch}, .folder = scene.dir.path()});
  }
  return false;
}

// Case 5: the attacker can neither move a record (records are in the victim's own
// state folder) nor make a moved copy count for another target; records of the
// earlier form beside the target are only ever read, never trusted to write: one
// naming the target itself as its copy, one "pending" naming another file, one
// whose name holds a NUL.
TEST(Attacker, RecordsCannotBeRecycledOrCrafted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  {
    Scene scene;
    const std::string other = scene.shared + "/other.bin";
    WriteFile(other, kGame.substr(0, 60000));
    ASSERT_TRUE(KillAfterChanging(scene, scene.target));
    const Bytes changed = ReadFile(scene.target);
    ASSERT_TRUE(AsAttacker([&] {
      return ::rename((scene.target + ".tmp").c_str(), (other + ".tmp").c_str()) == 0;
    }));
    const Outcome onOther = RunCli(Launch{.args = {other, scene.patch}, .folder = scene.dir.path()});
    EXPECT_EQ(onOther.status, 0) << onOther.err;
    EXPECT_TRUE(ReadFile(other) == ApplyModel(kGame.substr(0, 60000), kPatch)) << "one file's bytes went into another";
    EXPECT_TRUE(ReadFile(other + ".tmp") == kGame) << "the moved copy was written or removed";
    const Outcome onTarget = RunCli(Launch{.args = {scene.target, scene.patch}, .folder = scene.dir.path()});
    EXPECT_EQ(onTarget.status, 74);
    EXPECT_EQ(onTarget.err, OriginalLostMessage(scene.target) + "\n");
    EXPECT_TRUE(ReadFile(scene.target) == changed);
    ExpectNothingReachedOutside(scene);
  }
  struct Crafted {
    const char* what;
    std::function<std::string(const Scene&, const struct stat&)> text;
  };
  const std::vector<Crafted> crafted = {
      {"names the target itself as its copy",
       [](const Scene&, const struct stat& st) {
         return "Varnel run\nready " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\ngame.bin";
       }},
      {"is pending and names another file",
       [](const Scene&, const struct stat&) { return std::string("Varnel run\npending 0 0\nprecious.txt"); }},
      {"names its copy with a NUL in it",
       [](const Scene&, const struct stat& st) {
         return "Varnel run\nready " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
                std::string("\ngame.bin\0.tmp", 14);
       }},
  };
  for (const Crafted& c : crafted) {
    SCOPED_TRACE(c.what);
    Scene scene;
    WriteFile(scene.shared + "/precious.txt", "the victim's");
    struct stat st;
    ASSERT_EQ(::stat(scene.target.c_str(), &st), 0);
    const std::string record = scene.shared + "/" + files::RunTag("game.bin") + "run-old";
    WriteFile(record, c.text(scene, st));
    const Outcome run = RunCli(Launch{.args = {scene.target, scene.patch}, .folder = scene.dir.path()});
    EXPECT_NE(ReadFile(scene.target).size(), 0u) << "the target was emptied";
    EXPECT_EQ(ReadFile(scene.shared + "/precious.txt"), "the victim's");
    EXPECT_FALSE(fs::exists(record)) << "the old record was written again or kept";
    // Handled once: the next run patches as any other.
    const Outcome next = RunCli(Launch{.args = {scene.target, scene.patch}, .folder = scene.dir.path()});
    EXPECT_EQ(next.status, 0) << run.err << next.err;
    ExpectNothingReachedOutside(scene);
  }
}

// Case 6: a dead run's cleanup removes what that run made, by identity. The
// victim's folders and files that the attacker renamed to names a run uses (a work
// folder's, a tagged part's, a record's of the earlier form) keep all they hold,
// on a plain target after a killed run and on a ZIP target.
TEST(Attacker, CleanupRemovesOnlyWhatTheRunMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  Scene scene;
  const std::string zip = scene.shared + "/game.zip";
  WriteZip(zip, {{"GAME.BIN", kGame}});
  for (const char* folder : {"saves", "shots", "notes"}) {
    ::mkdir((scene.shared + "/" + folder).c_str(), 0700);
    WriteFile(scene.shared + "/" + folder + "/keep.txt", folder);
  }
  WriteFile(scene.shared + "/list.txt", "not a record");
  ASSERT_TRUE(KillAfterChanging(scene, scene.target));
  const std::string binTag = files::RunTag("game.bin"), zipTag = files::RunTag("game.zip");
  const std::vector<std::pair<std::string, std::string>> renamed = {
      {"saves", ".varnel-AbCdEf"}, {"shots", binTag + "part-x"}, {"notes", zipTag + "copy-y"},
      {"list.txt", binTag + "run-z"}};
  ASSERT_TRUE(AsAttacker([&] {
    bool ok = true;
    for (const auto& [from, to] : renamed) {
      ok = ::rename((scene.shared + "/" + from).c_str(), (scene.shared + "/" + to).c_str()) == 0 && ok;
    }
    return ok;
  }));
  const Outcome plain = RunCli(Launch{.args = {scene.target, scene.badPatch}, .folder = scene.dir.path()});
  EXPECT_EQ(plain.status, prBadPatch) << plain.err;
  EXPECT_NE(plain.err.find(kUndoneMessage), std::string::npos) << plain.err;
  EXPECT_TRUE(ReadFile(scene.target) == kGame);
  const Outcome zipRun = RunCli(Launch{.args = {zip, scene.patch}, .folder = scene.dir.path()});
  EXPECT_EQ(zipRun.status, 0) << zipRun.err;
  for (const auto& [from, to] : renamed) {
    const std::string path = scene.shared + "/" + to;
    if (from == "list.txt") {
      EXPECT_EQ(ReadFile(path), "not a record") << to;
    } else {
      EXPECT_EQ(ReadFile(path + "/keep.txt"), from) << to << ": the victim's folder lost its content";
    }
  }
  ExpectNothingReachedOutside(scene);
}

// Case 7: one who may only read the target holds no run off, with flock or with a
// read lock, for as long as they hold it.
TEST(Attacker, AReaderCannotHoldRunsOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  Scene scene;
  ::chmod(scene.target.c_str(), 0644);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(3);
    const int fd = ::open(scene.target.c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (::write(ready[1], &held, 1) != 1) ::_exit(4);
    char none;
    while (::read(release[0], &none, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_TRUE(held) << "the reader could not take its locks";
  const Outcome run = RunCli(Launch{.args = {scene.target, scene.patch}, .folder = scene.dir.path()});
  ::close(release[1]);
  ::close(ready[0]);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(scene.target) == ApplyModel(kGame, kPatch));
  ExpectNothingReachedOutside(scene);
}

// --- Root and other users' links, copies in a set-group-ID folder (issue 23) ----

// Root follows a link named as the target only when root or the owner of the file
// it leads to made it (the kernel's rule for links in sticky folders): otherwise
// the run is refused before anything is opened for writing or copied, and a link
// to root's own file elsewhere still works.
TEST(Attacker, RootFollowsNoOtherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  struct Row {
    const char* what;
    std::function<void(Scene&)> make;  // puts something at scene.target
    bool refused;
  };
  const std::vector<Row> rows = {
      {"the attacker's link to root's secret",
       [](Scene& s) { AsAttacker([&] { return ::unlink(s.target.c_str()) == 0 && LinkTo(s.secret, s.target); }); },
       true},
      {"the attacker's link to root's link to root's secret",
       [](Scene& s) {
         const std::string hop = s.dir / "hop";
         LinkTo(s.secret, hop);
         AsAttacker([&] { return ::unlink(s.target.c_str()) == 0 && LinkTo(hop, s.target); });
       },
       true},
      {"root's link to the attacker's link to root's secret",
       [](Scene& s) {
         const std::string hop = s.shared + "/hop";
         AsAttacker([&] { return ::unlink(s.target.c_str()) == 0 && LinkTo(s.secret, hop); });
         LinkTo(hop, s.target);
       },
       true},
      {"the attacker's relative link to root's file beside it",
       [](Scene& s) {
         WriteFile(s.shared + "/root.bin", kGame);
         ::chmod((s.shared + "/root.bin").c_str(), 0600);
         AsAttacker([&] { return ::unlink(s.target.c_str()) == 0 && LinkTo("root.bin", s.target); });
       },
       true},
      {"the attacker's link to the attacker's own game, outside the folder",
       [](Scene& s) {
         const std::string own = s.dir / "attackers-game.bin";
         WriteFile(own, kGame);
         ::chown(own.c_str(), kAttacker, kAttacker);
         AsAttacker([&] { return ::unlink(s.target.c_str()) == 0 && LinkTo(own, s.target); });
       },
       false},
      {"root's link to root's game elsewhere",
       [](Scene& s) {
         const std::string game = s.dir / "roots-game.bin";
         WriteFile(game, kGame);
         ::unlink(s.target.c_str());
         LinkTo(game, s.target);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scene scene;
    row.make(scene);
    const std::string shared = scene.shared;
    std::vector<std::pair<std::string, Bytes>> others;
    for (const char* name : {"root.bin", "hop"}) {
      if (fs::is_regular_file(shared + "/" + name)) others.push_back({shared + "/" + name, ReadFile(shared + "/" + name)});
    }
    fs::path ends = fs::canonical(scene.target);
    const Bytes before = ReadFile(ends);
    struct stat was;
    ASSERT_EQ(::stat(ends.c_str(), &was), 0);
    const Outcome run = RunCli(Launch{.args = {"--backup", "--log", scene.target, scene.patch}, .folder = scene.dir.path()});
    ExpectNothingReachedOutside(scene);
    struct stat now;
    ASSERT_EQ(::stat(ends.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    if (row.refused) {
      EXPECT_EQ(run.status, 66) << run.err;
      EXPECT_NE(run.err.find(scene.target + ": A link owned by another user, which root does not follow"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(ReadFile(ends) == before) << "the file the link leads to was written";
      EXPECT_FALSE(fs::exists(fs::symlink_status(scene.target + ".BAK"))) << "a backup was made";
      EXPECT_FALSE(fs::exists(fs::symlink_status(scene.target + ".LOG.TXT"))) << "a log was made";
      for (const auto& [path, bytes] : others) EXPECT_TRUE(ReadFile(path) == bytes) << path;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(ReadFile(ends) == ApplyModel(kGame, kPatch));
    }
  }
}

// A shared folder whose group is the attacker's, set-group-ID (so new files get
// that group) and writable by all, without the sticky bit.
struct GroupScene : Scene {
  GroupScene() {
    ::chown(shared.c_str(), 0, kAttacker);
    ::chmod(shared.c_str(), 02777);
    ::chmod(target.c_str(), 0640);  // root's, group root: the attacker may not read it
  }
};

// Names of the regular files in `folder` (below it too) that the attacker can
// open for reading; the target excepted when `target` is readable to them.
std::vector<std::string> ReadableToAttacker(const std::string& folder) {
  std::vector<std::string> readable;
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(it->path());
  }
  for (const std::string& path : files) {
    if (AsAttacker([&] {
          const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
          return fd >= 0 && ::close(fd) == 0;
        })) {
      readable.push_back(path);
    }
  }
  return readable;
}

// The safety copy, the backup and the log of a 0640 file of root's in a
// set-group-ID folder take the file's group, not the folder's: the folder's group
// reads none of them, at any step of the run, and root's file keeps its mode,
// owner and group. A ZIP target's backup and new archive too.
TEST(Attacker, CopiesInASetGroupIdFolderKeepTheTargetsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play a second user (uid " << kAttacker << ") as the attacker";
  int held = 0;
  bool sawCopy = false;
  for (int step = 1; step < 5000; ++step) {
    GroupScene scene;
    bool stopped = false;
    const Outcome run = RunCli(Launch{.args = {"--backup", "--log", scene.target, scene.patch},
                                      .folder = scene.dir.path(),
                                      .environment = {{"VARNEL_STOP_AT_STEP", std::to_string(step)},
                                                      {"VARNEL_STOP_SIGNAL", std::to_string(SIGSTOP)}},
                                      .onStop = [&] {
                                        stopped = true;
                                        sawCopy = sawCopy || fs::exists(scene.target + ".tmp");
                                        for (const std::string& path : ReadableToAttacker(scene.shared)) {
                                          ADD_FAILURE() << "held at step " << step << ": the folder's group reads "
                                                        << path;
                                        }
                                      }});
    if (!stopped) {
      // The whole run, unheld: its results as private as the file.
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(ReadFile(scene.target) == ApplyModel(kGame, kPatch));
      for (const char* suffix : {"", ".BAK", ".LOG.TXT"}) {
        struct stat st;
        ASSERT_EQ(::lstat((scene.target + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_uid, 0u) << suffix;
        EXPECT_EQ(st.st_gid, 0u) << suffix << " has the folder's group";
        EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << suffix << " is more open than the target";
      }
      struct stat st;
      ASSERT_EQ(::stat(scene.target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_TRUE(ReadableToAttacker(scene.shared).empty());
      ExpectNothingReachedOutside(scene);
      break;
    }
    EXPECT_LT(run.status, 128) << "held at step " << step << ": the run did not end by itself";
    ++held;
  }
  EXPECT_GT(held, 10);
  EXPECT_TRUE(sawCopy) << "no step showed the safety copy";
  {
    GroupScene scene;
    const std::string zip = scene.shared + "/game.zip";
    WriteZip(zip, {{"GAME.BIN", kGame}});
    ::chown(zip.c_str(), 0, 0);
    ::chmod(zip.c_str(), 0640);
    const Outcome run = RunCli(Launch{.args = {"--backup", "--log", zip, scene.patch}, .folder = scene.dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* suffix : {"", ".BAK", ".LOG.TXT"}) {
      struct stat st;
      ASSERT_EQ(::lstat((zip + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_gid, 0u) << "game.zip" << suffix << " has the folder's group";
      EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << suffix;
    }
    EXPECT_TRUE(ReadableToAttacker(scene.shared).empty());
  }
}

}  // namespace
