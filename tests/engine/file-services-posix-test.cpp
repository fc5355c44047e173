// POSIX only: the file services where links, FIFOs, permission bits, /dev/full and
// file-size limits (in forked children) matter: the owner's write permission,
// read and write failures reported, links never followed at a held name, and
// locks that belong to the file whatever name reaches it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>
#include <utility>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "FileServices.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
namespace fs = std::filesystem;

namespace {

TEST(FileServicesProblem, OnlyRegularFilesCount) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {dir / "file", 0},
      {dir / "link", 0},  // a link counts as what it leads to
      {dir / "folder", files::kNotRegularFile},
      {dir / "dangling", ENOENT},
      {dir / "missing", ENOENT},
      {"", ENOENT},
      {"/dev/null", files::kNotRegularFile},  // a device is not a file to patch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::FileProblem(c.path), c.expected);
  }
}

// The open for update of a read-only file of ours adds the owner's write
// permission, and nothing else, through the handle.
TEST(FileServicesReadOnly, OpenForUpdateAddsOwnerWriteOnly) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0444, 0644}, {0400, 0600}, {0000, 0200}, {0555, 0755}, {0644, 0644}, {04555, 04755}, {0404, 0604}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.before);
    TempFolder dir;
    WriteFile(dir / "rom", "x");
    ASSERT_EQ(::chmod((dir / "rom").c_str(), c.before), 0);
    files::HeldFolder folder;
    std::string name;
    files::HeldFile file;
    bool writable = false;
    EXPECT_TRUE(files::OpenFile(dir / "rom", files::Access::ReadWrite, folder, name, file, writable));
    EXPECT_TRUE(writable);
    EXPECT_EQ(FileMode(dir / "rom"), c.after);
  }
}

// Whether an existing file may be replaced is answered by the permission bits even
// for root; the read-only row runs without root's override to show they hold.
TEST(FileServicesReadOnly, MayReplaceInFolder) {
  TempFolder dir;
  WriteFile(dir / "writable", "x");
  WriteFile(dir / "read-only", "x");
  ASSERT_EQ(::chmod((dir / "read-only").c_str(), 0444), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "read-only", dir / "link");
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"missing", true},
      {"writable", true},
      {"folder", false},     // a folder is never replaced by a file
      {"read-only", false},  // its owner took write permission away
      {"link", true},        // a link is replaced, never followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child::RunWithoutPermissionOverride([&] {
                files::HeldFolder folder;
                return files::OpenFolder(dir.path(), folder) && files::MayReplaceInFolder(folder, c.name) ? 1 : 0;
              }),
              c.expected ? 1 : 0);
  }
}

// A held copy keeps the destination's permissions, and a failure is reported.
TEST(FileServicesHeld, CopyContentsKeepsPermissionsAndReportsFailure) {
  {
    TempFolder dir;
    WriteFile(dir / "from", "source");
    WriteFile(dir / "to", "destination");
    ASSERT_EQ(::chmod((dir / "to").c_str(), 0640), 0);
    files::HeldFolder folder;
    files::HeldFile from, to;
    ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
    ASSERT_TRUE(files::OpenInFolder(folder, "from", files::Access::Read, from));
    ASSERT_TRUE(files::OpenInFolder(folder, "to", files::Access::ReadWrite, to));
    EXPECT_TRUE(files::CopyContents(from, to));
    EXPECT_EQ(FileMode(dir / "to"), 0640u);
  }
  TempFolder dir;
  WriteFile(dir / "from", NoiseBytes(100000, 2));
  WriteFile(dir / "to", "old");
  const int status = child::RunWithFileSizeLimit(50000, [&] {
    files::HeldFolder folder;
    files::HeldFile from, to;
    if (!files::OpenFolder(dir.path(), folder) || !files::OpenInFolder(folder, "from", files::Access::Read, from) ||
        !files::OpenInFolder(folder, "to", files::Access::ReadWrite, to)) {
      return 2;
    }
    return files::CopyContents(from, to) ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "copy past a file-size limit";
}

// A name is opened only when it is, itself, a regular file: a link at the name is
// not followed, a FIFO neither opened for waiting nor read, a folder refused.
// OpenFile resolves a link given as the path once, to the file it leads to.
TEST(FileServicesHeld, OpenRefusesLinksAndOddFilesAtANameAndResolvesAGivenPathOnce) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  // What refuses each name, as Windows says it too (a link at a held name is opened
  // there as itself, and is no regular file).
  const struct {
    const char* name;
    int read;
    int readWrite;
  } cases[] = {{"file", 0, 0},
               {"link", files::kNotRegularFile, files::kNotRegularFile},
               {"fifo", files::kNotRegularFile, files::kNotRegularFile},
               {"folder", files::kNotRegularFile, EISDIR},
               {"missing", ENOENT, ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::HeldFile file;
    EXPECT_EQ(files::OpenInFolder(folder, c.name, files::Access::Read, file), c.read == 0);
    if (c.read != 0) {
      EXPECT_EQ(files::LastError(), c.read);
    }
    EXPECT_EQ(files::OpenInFolder(folder, c.name, files::Access::ReadWrite, file), c.readWrite == 0);
    if (c.readWrite != 0) {
      EXPECT_EQ(files::LastError(), c.readWrite);
    }
  }
  files::HeldFile file;
  EXPECT_FALSE(files::OpenInFolder(folder, "fifo", files::Access::Read, file));
  EXPECT_EQ(files::ErrorText(files::LastError()), "Not a regular file");

  files::HeldFolder held;
  std::string name;
  bool writable = false;
  ASSERT_TRUE(files::OpenFile(dir / "link", files::Access::ReadWrite, held, name, file, writable));
  EXPECT_EQ(name, "file");
  EXPECT_TRUE(writable);
  files::FileIdentity identity;
  ASSERT_TRUE(files::IdentityOf(file, identity));
  EXPECT_TRUE(files::NameLeadsTo(held, "file", identity));
  EXPECT_FALSE(files::NameLeadsTo(held, "link", identity)) << "a link is not the file";
}

// A new file never reuses a name, whatever holds it (a file, a folder, a link, even
// a dangling one), and has its permission bits from the start.
TEST(FileServicesHeld, CreateIsExclusiveAndPrivateFromTheStart) {
  TempFolder dir;
  WriteFile(dir / "file", "old");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "victim", dir / "dangling");
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  for (const char* taken : {"file", "folder", "dangling"}) {
    files::HeldFile file;
    EXPECT_FALSE(files::CreateInFolder(folder, taken, 0600, file)) << taken;
  }
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  EXPECT_FALSE(fs::exists(dir / "victim")) << "a link is never followed";
  for (uint32_t mode : {0600u, 0640u, 0400u}) {
    files::HeldFile file;
    const std::string name = files::RandomName("new-");
    ASSERT_TRUE(files::CreateInFolder(folder, name, mode, file));
    EXPECT_EQ(FileMode(dir / name), mode & ~0022u);
    EXPECT_EQ(files::PermissionBits(file), mode & ~0022u);
  }
}

// A new file given a group has it (a set-group-ID folder would give its own), or,
// where this user may not give that group, its group gets no more than others;
// nothing else of its bits changes. Run as an ordinary user (a child as "nobody" when the
// test runs as root), in a folder of a group that user is not in, set-group-ID
// when that may be set.
TEST(FileServicesHeld, CreateGivesTheGroupOrKeepsTheGroupOut) {
  TempFolder dir;
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t own = root ? 65534 : ::getegid();
  const gid_t foreign = 0;  // root's group, which an ordinary user is not in (checked below)
  if (root) {
    ::chown(dir.path().c_str(), user, own);
    ::chmod(dir.path().c_str(), 0755);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(own) != 0 || ::setuid(user) != 0)) ::_exit(10);
    if (::getegid() == foreign) ::_exit(11);
    ::umask(022);
    ::chmod(dir.path().c_str(), 02755);  // where refused, the folder gives the user's group anyway
    files::HeldFolder folder;
    if (!files::OpenFolder(dir.path(), folder)) ::_exit(12);
    struct Row {
      int64_t group;
      uint32_t mode;
      gid_t gid;
      mode_t bits;
    };
    int code = 20;
    for (const Row& row : {Row{own, 0640, own, 0640}, Row{foreign, 0640, own, 0600}, Row{foreign, 0666, own, 0644}, Row{foreign, 0664, own, 0644},
                           Row{files::kNoGroup, 0640, own, 0640}, Row{own, 0600, own, 0600}}) {
      files::HeldFile file;
      struct stat st;
      if (!files::CreateInFolder(folder, files::RandomName("new-"), row.mode, file, row.group)) ::_exit(code);
      if (::fstat(static_cast<int>(file.Get()), &st) != 0 || st.st_gid != row.gid || (st.st_mode & 0777) != row.bits) {
        ::_exit(code + 1);
      }
      code += 2;
    }
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "this user is in root's group";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20 + 2 x the failing row, + 1 when its group or bits are wrong";
}

// One lock per file, whatever name reaches it; it goes with the handle.
TEST(FileServicesHeld, LockBelongsToTheFileNotTheName) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  ASSERT_EQ(::link((dir / "file").c_str(), (dir / "hard").c_str()), 0);
  fs::create_symlink(dir / "file", dir / "soft");
  files::HeldFolder folder;
  files::HeldFile first;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::ReadWrite, first));
  ASSERT_TRUE(files::TryLock(first));
  for (const char* other : {"file", "hard", "soft"}) {
    files::HeldFolder f;
    std::string name;
    files::HeldFile second;
    bool writable = false;
    ASSERT_TRUE(files::OpenFile(dir / other, files::Access::ReadWrite, f, name, second, writable));
    EXPECT_FALSE(files::TryLock(second)) << other;
    EXPECT_EQ(files::LastError(), files::kLockedElsewhere);
  }
  first.Close();
  files::HeldFile again;
  ASSERT_TRUE(files::OpenInFolder(folder, "hard", files::Access::ReadWrite, again));
  EXPECT_TRUE(files::TryLock(again));
}

// The lock needs the file open for writing. Whoever may only read it can take
// neither the run's lock nor hold it off with flock; a read lock of theirs is told
// apart from a run's, and a handle open for reading gets no lock at all.
TEST(FileServicesHeld, OnlyAWriterTakesTheLock) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  files::HeldFile reader, writer;
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::Read, reader));
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::ReadWrite, writer));
  EXPECT_FALSE(files::TryLock(reader));
  EXPECT_NE(files::LastError(), files::kLockedElsewhere);
  ASSERT_EQ(::flock(static_cast<int>(reader.Get()), LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(files::TryLock(writer)) << "a reader's flock holds the run off";
  writer.Close();
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(static_cast<int>(reader.Get()), F_OFD_SETLK, &lock), 0);
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::ReadWrite, writer));
  EXPECT_FALSE(files::TryLock(writer));
  EXPECT_EQ(files::LastError(), files::kReadersHoldLock);
}

TEST(FileServicesWriteAt, FailuresAreReported) {
  const Bytes data = NoiseBytes(1000, 2);
  {
    FILE* f = std::fopen("/dev/full", "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(files::WriteAt(f, 0, data.data(), data.size())) << "full disk";
    std::fclose(f);
  }
  {
    TempFolder dir;
    WriteFile(dir / "rom", "abcdef");
    FILE* f = std::fopen((dir / "rom").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(files::WriteAt(f, 0, data.data(), data.size())) << "stream open for reading only";
    std::fclose(f);
    EXPECT_EQ(ReadFile(dir / "rom"), "abcdef");
  }
  {
    TempFolder dir;
    WriteFile(dir / "rom", "abcdef");
    const struct {
      const char* why;
      int64_t offset;
    } beyond[] = {
        {"wholly past a 4,096-byte file-size limit", 5000},
        {"crossing the limit: the first part goes in, the rest fails", 3500},
    };
    for (const auto& b : beyond) {
      SCOPED_TRACE(b.why);
      const int status = child::RunWithFileSizeLimit(4096, [&] {
        FILE* f = std::fopen((dir / "rom").c_str(), "rb+");
        if (!f) return 2;
        const bool ok = files::WriteAt(f, b.offset, data.data(), data.size());
        std::fclose(f);
        return ok ? 1 : 0;
      });
      EXPECT_EQ(status, 0);
    }
  }
}

// A work folder is the owner's alone and marked as a living run's while held; its
// removal takes what is in it and follows no link out of it.
TEST(FileServicesFolders, WorkFolderIsPrivateLockedAndRemovedWithoutFollowingLinks) {
  TempFolder dir;
  WriteFile(dir / "outside", "keep");
  files::HeldFolder parent, work;
  std::string name;
  ASSERT_TRUE(files::OpenFolder(dir.path(), parent));
  ASSERT_TRUE(files::MakeWorkFolder(parent, work, name));
  EXPECT_EQ(name.rfind(".varnel-", 0), 0u) << name;
  EXPECT_EQ(FileMode(dir / name), 0700u) << "nobody else may put files in it";
  const int other = ::open((dir / name).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "a living run's folder is locked";
  files::HeldFile file;
  ASSERT_TRUE(files::CreateInFolder(work, "entry", 0600, file));
  fs::create_directory(dir / name + "/sub");
  fs::create_symlink(dir / "outside", dir / name + "/link");
  fs::create_symlink(dir.path(), dir / name + "/up");
  files::RemoveWorkFolder(parent, name, work);
  EXPECT_FALSE(work.IsOpen());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"outside"});
  EXPECT_EQ(ReadFile(dir / "outside"), "keep");
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock went with the folder";
  ::close(other);
}

// ---------------------------------------------------------------------------
// CopyFileContents: the whole file, exactly, holes kept.

// Writes `regions` (offset, bytes) into a new file of `size` bytes that is a hole
// everywhere else.
void WriteSparse(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, Bytes>>& regions) {
  files::Stream out(std::fopen(path.c_str(), "wb"));
  ASSERT_TRUE(out);
  for (const auto& [offset, bytes] : regions) {
    ASSERT_TRUE(files::WriteAt(out.get(), offset, bytes.data(), bytes.size()));
  }
  ASSERT_EQ(::ftruncate(fileno(out.get()), size), 0);
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

bool CopyWhole(const std::string& from, const std::string& to, uint64_t* lastDone = nullptr) {
  files::Stream in(std::fopen(from.c_str(), "rb"));
  files::Stream out(std::fopen(to.c_str(), "rb+"));
  if (!in || !out) return false;
  files::CopyProgress progress;
  if (lastDone) progress = [lastDone](uint64_t done, uint64_t total) { *lastDone = done == total ? done : 0; };
  return files::CopyFileContents(in.get(), out.get(), progress);
}

TEST(FileServicesCopyFileContents, DestinationBecomesExactlyTheSource) {
  // The destination starts longer than every source and full of other bytes: none
  // of them may survive, in the holes either.
  const Bytes old(5 * 1024 * 1024, 'o');
  const struct {
    const char* name;
    int64_t size;
    std::vector<std::pair<int64_t, Bytes>> regions;
  } cases[] = {
      {"empty", 0, {}},
      {"one byte", 1, {{0, "x"}}},
      {"just over the fallback buffer", 128 * 1024 + 1, {{0, NoiseBytes(128 * 1024 + 1, 5)}}},
      {"3 MiB and a bit", 3 * 1024 * 1024 + 17, {{0, NoiseBytes(3 * 1024 * 1024 + 17, 5)}}},
      {"a hole only", 4 * 1024 * 1024, {}},
      {"data, hole, data, hole at the end", 4 * 1024 * 1024,
       {{0, NoiseBytes(5000, 5)}, {2 * 1024 * 1024, NoiseBytes(70000, 5)}}},
      {"hole first", 1024 * 1024 + 3, {{1024 * 1024, "end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteSparse(dir / "from", c.size, c.regions);
    WriteFile(dir / "to", old);
    uint64_t lastDone = 0;
    ASSERT_TRUE(CopyWhole(dir / "from", dir / "to", &lastDone));
    const Bytes from = ReadFile(dir / "from");
    const Bytes to = ReadFile(dir / "to");
    EXPECT_EQ(to.size(), from.size());
    EXPECT_TRUE(to == from);
    EXPECT_EQ(lastDone, static_cast<uint64_t>(c.size)) << "progress ends at the whole size";
  }
}

TEST(FileServicesCopyFileContents, HolesStayHoles) {
  TempFolder dir;
  constexpr int64_t kSize = 16 * 1024 * 1024;
  WriteSparse(dir / "from", kSize, {{0, NoiseBytes(4096, 5)}, {kSize - 8192, NoiseBytes(8192, 5)}});
  WriteFile(dir / "to", "");
  ASSERT_TRUE(CopyWhole(dir / "from", dir / "to"));
  EXPECT_EQ(fs::file_size(dir / "to"), static_cast<uintmax_t>(kSize));
  // Some file systems allocate in larger units; 1 MiB leaves room for that and is
  // still far below the 16 MiB the holes would take.
  EXPECT_LE(AllocatedBytes(dir / "to"), AllocatedBytes(dir / "from") + 1024 * 1024);
  EXPECT_TRUE(ReadFile(dir / "to") == ReadFile(dir / "from"));
}

TEST(FileServicesCopyFileContents, PositionOfTheSourceIsKept) {
  TempFolder dir;
  WriteFile(dir / "from", NoiseBytes(100000, 5));
  WriteFile(dir / "to", "");
  files::Stream in(std::fopen((dir / "from").c_str(), "rb"));
  files::Stream out(std::fopen((dir / "to").c_str(), "rb+"));
  ASSERT_EQ(std::fseek(in.get(), 1000, SEEK_SET), 0);
  ASSERT_TRUE(files::CopyFileContents(in.get(), out.get()));
  EXPECT_EQ(std::ftell(in.get()), 1000);
  EXPECT_EQ(std::fgetc(in.get()), static_cast<unsigned char>(NoiseBytes(100000, 5)[1000]));
}

TEST(FileServicesCopyFileContents, FailuresAreReported) {
  TempFolder dir;
  WriteFile(dir / "from", NoiseBytes(200000, 5));
  {
    // The kernel will not copy into a device: the buffered loop takes over and
    // meets the full disk.
    files::Stream in(std::fopen((dir / "from").c_str(), "rb"));
    files::Stream out(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(files::CopyFileContents(in.get(), out.get())) << "destination on a full disk";
  }
  {
    WriteFile(dir / "to", "");
    const int status = child::RunWithFileSizeLimit(50000, [&] { return CopyWhole(dir / "from", dir / "to") ? 1 : 0; });
    EXPECT_EQ(status, 0) << "destination past a file-size limit";
  }
}

}  // namespace
