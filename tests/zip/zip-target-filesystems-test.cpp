// ZIP targets on the file systems of memory cards and USB sticks, mounted from
// images made at test time: exFAT (the kernel's driver, else exfat-fuse on a loop
// device), NTFS (ntfs-3g) and FAT (the kernel's vfat). None keeps Unix owners or
// permissions: the run's work folder reads back with the mount's mode, never 0700.
// A run patches the archive there and leaves no ".varnel-" folder behind, a refused
// run leaves everything as it was, and a dead run's folder is cleared away.
//   Mounting needs root, /dev/fuse or loop devices: where the machine has none, or
// the kernel no driver for the file system, the case is skipped with the reason.
// Every user may write the mounts (as a desktop mounts a stick for its user), and a
// run as an ordinary user is tested too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& command) {
  const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasTool(const std::string& tool) { return Shell("command -v " + tool) == 0; }

struct FileSystem {
  const char* name;
  std::vector<std::string> tools;  // script/bootstrap installs them
  const char* format;              // IMG: the image file
};

const FileSystem kFileSystems[] = {
    {"exfat", {"mkfs.exfat", "mount.exfat-fuse", "losetup"}, "mkfs.exfat IMG"},
    {"ntfs", {"mkntfs", "ntfs-3g"}, "mkntfs -F -Q IMG"},
    {"vfat", {"mkfs.vfat"}, "mkfs.vfat IMG"},
};

void PrintTo(const FileSystem& f, std::ostream* os) { *os << f.name; }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A fresh image of the file system, mounted for the test's lifetime; `skip` says
// why not where it could not be.
class Mounted {
 public:
  Mounted(const FileSystem& f, const std::string& folder) : image_(folder + "/disk.img"), point_(folder + "/mnt") {
    if (::geteuid() != 0) {
      skip_ = "mounting an image needs root";
      return;
    }
    fs::create_directory(point_);
    if (Shell("truncate -s 64M " + image_) != 0 || Shell(Replace(f.format, "IMG", image_)) != 0) {
      skip_ = std::string("cannot make a ") + f.name + " image";
      return;
    }
    const std::string name = f.name;
    const bool fuse = access("/dev/fuse", R_OK | W_OK) == 0;
    if (name == "ntfs") {
      if (!fuse) skip_ = "this machine has no /dev/fuse for ntfs-3g";
      if (fuse && Shell("ntfs-3g " + image_ + " " + point_) == 0) mounted_ = true;
    } else if (Shell("mount -o loop,umask=0 -t " + name + " " + image_ + " " + point_) == 0) {
      mounted_ = true;
    } else if (name == "exfat" && fuse) {
      // No exFAT driver in this kernel: the FUSE one, which wants a block device.
      const std::string device = folder + "/device";
      if (Shell("losetup -f --show " + image_ + " > " + device) == 0) {
        std::ifstream in(device);
        std::getline(in, loop_);
      }
      mounted_ = !loop_.empty() && Shell("mount.exfat-fuse -o allow_other " + loop_ + " " + point_) == 0;
    }
    if (!mounted_ && skip_.empty()) {
      skip_ = name == "vfat" ? "this machine's kernel has no vfat driver (fusefat, the FUSE one, cannot shorten "
                               "files, so it is no stand-in)"
                             : "this machine cannot mount a " + name + " image (no loop device or no FUSE)";
    }
  }
  ~Mounted() {
    if (mounted_ && Shell("umount " + point_) != 0) Shell("fusermount -u " + point_);
    if (!loop_.empty()) Shell("losetup -d " + loop_);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  const std::string& Point() const { return point_; }
  const std::string& Skip() const { return skip_; }

 private:
  std::string image_;
  std::string point_;
  std::string loop_;
  std::string skip_;
  bool mounted_ = false;
};

Bytes Game() {
  Bytes b(9000, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
  return b;
}

class ZipTargetFileSystem : public testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    for (const std::string& tool : GetParam().tools) {
      ASSERT_TRUE(HasTool(tool)) << tool << " is missing: script/bootstrap installs it";
    }
    mount_ = std::make_unique<Mounted>(GetParam(), dir_.path());
    if (!mount_->Skip().empty()) GTEST_SKIP() << GetParam().name << ": " << mount_->Skip();
    archive_ = mount_->Point() + "/game.zip";
    WriteZip(archive_, {{"game.bin", Game()}, {"notes.txt", "the notes"}});
  }
  TempFolder dir_;
  std::unique_ptr<Mounted> mount_;
  std::string archive_;
  std::string patch_ = dir_ / "hack.ips";
};

// The archive gets the patch, every entry passes, and the folder holds what it held.
TEST_P(ZipTargetFileSystem, PatchedAndNoWorkFolderLeft) {
  const Bytes patch = IpsBuilder().Plain(3, "PATCHED").Plain(9500, "grown").Build();
  WriteFile(patch_, patch);
  const std::vector<std::string> before = Tree(mount_->Point());
  ASSERT_EQ(Apply(archive_, patch_), prOk) << PatchFailureCause();
  const std::vector<ZipEntryRead> entries = ReadZip(archive_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "game.bin");
  EXPECT_TRUE(entries[0].data == ApplyModel(Game(), patch));
  EXPECT_EQ(entries[1].data, "the notes");
  EXPECT_EQ(Tree(mount_->Point()), before);
}

// A run refused after the work folder was made (the patch is damaged) changes
// nothing and leaves nothing; a dead run's folder is cleared by the next run.
TEST_P(ZipTargetFileSystem, RefusedRunLeavesNothingAndOtherFoldersStay) {
  const std::vector<std::string> before = Tree(mount_->Point());
  const Bytes archive = ReadFile(archive_);
  Bytes damaged = IpsBuilder().Plain(3, "PATCHED").Build();
  damaged.resize(damaged.size() - 6);  // cut inside the record
  WriteFile(patch_, damaged);
  EXPECT_NE(Apply(archive_, patch_), prOk);
  EXPECT_TRUE(ReadFile(archive_) == archive) << "a refused run changed the archive";
  EXPECT_EQ(Tree(mount_->Point()), before);

  // A folder named as a work folder that no run recorded is not this run's to
  // remove, here as on any file system: only a dead run's record names folders.
  WriteFile(MakeFolder(mount_->Point() + "/.varnel-Dead01") + "/entry", "someone's files");
  const std::vector<std::string> withFolder = Tree(mount_->Point());
  WriteFile(patch_, IpsBuilder().Plain(0, "X").Build());
  ASSERT_EQ(Apply(archive_, patch_), prOk) << PatchFailureCause();
  EXPECT_EQ(Tree(mount_->Point()), withFolder);
}

// The same run by an ordinary user (nobody), for whom the mount's files belong to
// someone else: the work folder reads back with root as its owner.
TEST_P(ZipTargetFileSystem, PatchedByAnOrdinaryUser) {
  const Bytes patch = IpsBuilder().Plain(7, "by nobody").Build();
  const std::string inMount = mount_->Point() + "/hack.ips";
  WriteFile(inMount, patch);
  ::chmod(dir_.path().c_str(), 0755);  // the way to the mount
  const std::vector<std::string> before = Tree(mount_->Point());
  const int result = child::RunForStatus([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 250;
    return static_cast<int>(Apply(archive_, inMount));
  });
  ASSERT_NE(result, 250) << "cannot become nobody";
  ASSERT_EQ(result, prOk);
  EXPECT_TRUE(ReadZip(archive_)[0].data == ApplyModel(Game(), patch));
  EXPECT_EQ(Tree(mount_->Point()), before);
}

INSTANTIATE_TEST_SUITE_P(Media, ZipTargetFileSystem, testing::ValuesIn(kFileSystems),
                         [](const testing::TestParamInfo<FileSystem>& info) { return std::string(info.param.name); });

}  // namespace
