// POSIX only (links, permission bits, /dev/full, file-size limits in forked
// children): the cases of the file services that need that machinery. The
// portable cases are in file-services-test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "FileServices.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
namespace fs = std::filesystem;

namespace {

Bytes Pattern(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return b;
}

TEST(FileServicesExists, OnlyRegularFilesCount) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {dir / "file", true},
      {dir / "link", true},  // a link counts as what it leads to
      {dir / "folder", false},
      {dir / "dangling", false},
      {dir / "missing", false},
      {"", false},
      {"/dev/null", false},  // a device is not a file to patch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::FileExists(c.path), c.expected);
  }
}

TEST(FileServicesReadOnly, ClearReadOnlyAddsOwnerWriteOnly) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0444, 0644}, {0400, 0600}, {0000, 0200}, {0555, 0755}, {0644, 0644}, {04555, 04755}, {0404, 0604}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.before);
    TempFolder dir;
    WriteFile(dir / "rom", "x");
    ASSERT_EQ(::chmod((dir / "rom").c_str(), c.before), 0);
    EXPECT_EQ(files::IsReadOnly(dir / "rom"), (c.before & 0200) == 0);
    EXPECT_TRUE(files::ClearReadOnly(dir / "rom"));
    EXPECT_EQ(FileMode(dir / "rom"), c.after);
    EXPECT_FALSE(files::IsReadOnly(dir / "rom"));
  }
  TempFolder dir;
  EXPECT_FALSE(files::ClearReadOnly(dir / "missing"));
}

// Whether an existing file may be replaced is answered by the permission bits even
// for root; the read-only row runs without root's override to show they hold.
TEST(FileServicesReadOnly, MayReplace) {
  TempFolder dir;
  WriteFile(dir / "writable", "x");
  WriteFile(dir / "read-only", "x");
  ASSERT_EQ(::chmod((dir / "read-only").c_str(), 0444), 0);
  fs::create_directory(dir / "folder");
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {dir / "missing", true},
      {dir / "writable", true},
      {dir / "folder", false},     // a folder is never replaced by a file
      {dir / "read-only", false},  // its owner took write permission away
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RunWithoutPermissionOverride([&] { return files::MayReplace(c.path) ? 1 : 0; }), c.expected ? 1 : 0);
  }
}

TEST(FileServicesCopyStream, ReadAndWriteErrorsAreReported) {
  TempFolder dir;
  WriteFile(dir / "in", Pattern(4 * files::kCopyBufferSize));
  fs::create_directory(dir / "folder");
  {
    // Reading a folder fails (EISDIR) although opening it succeeds.
    FILE* in = std::fopen((dir / "folder").c_str(), "rb");
    FILE* out = std::fopen((dir / "out").c_str(), "wb");
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(files::CopyStream(in, out)) << "read error";
    std::fclose(in);
    std::fclose(out);
  }
  {
    // More than a buffer's worth to a full disk: the writes themselves fail.
    FILE* in = std::fopen((dir / "in").c_str(), "rb");
    FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(files::CopyStream(in, out)) << "write error";
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(FileServicesCloseWritten, PendingDataThatCannotBeWrittenIsAFailure) {
  FILE* out = std::fopen("/dev/full", "wb");
  ASSERT_NE(out, nullptr);
  // Small enough to stay in the stream's buffer until the close flushes it.
  ASSERT_GE(std::fputs("pending", out), 0);
  EXPECT_FALSE(files::CloseWritten(out));
}

TEST(FileServicesCopyFileOver, DestinationKeepsIdentityAndPermissions) {
  const struct {
    const char* name;
    Bytes source;
    Bytes destination;
  } cases[] = {
      {"longer destination is cut", "short", Pattern(100000)},
      {"shorter destination grows", Pattern(70000), "tiny"},
      {"empty source empties the destination", "", "something"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "from", c.source);
    WriteFile(dir / "to", c.destination);
    ASSERT_EQ(::chmod((dir / "to").c_str(), 0640), 0);
    const ino_t inode = FileInode(dir / "to");
    EXPECT_TRUE(files::CopyFileOver(dir / "from", dir / "to"));
    EXPECT_TRUE(ReadFile(dir / "to") == c.source);
    // Copied in place: the file the user had keeps its identity and permissions.
    EXPECT_EQ(FileInode(dir / "to"), inode);
    EXPECT_EQ(FileMode(dir / "to"), 0640u);
  }
}

TEST(FileServicesCopyFileOver, FailuresAreReported) {
  {
    TempFolder dir;
    WriteFile(dir / "from", Pattern(1000));
    fs::create_symlink("/dev/full", dir / "to");
    EXPECT_FALSE(files::CopyFileOver(dir / "from", dir / "to")) << "destination on a full disk";
  }
  {
    TempFolder dir;
    WriteFile(dir / "from", Pattern(100000));
    WriteFile(dir / "to", "old");
    const int status = RunWithFileSizeLimit(50000, [&] { return files::CopyFileOver(dir / "from", dir / "to") ? 1 : 0; });
    EXPECT_EQ(status, 0) << "copy past a file-size limit";
  }
}

// A link already holding the name, even a dangling one, is neither opened nor
// followed.
TEST(FileServicesUniqueFile, NeverFollowsALink) {
  TempFolder dir;
  WriteFile(dir / "source", "content");
  fs::create_symlink(dir / "victim", dir / "copy");
  std::string created;
  ASSERT_TRUE(files::CopyToUniqueFile(dir / "source", dir / "copy", created));
  EXPECT_EQ(created, dir / "copy.1");
  EXPECT_FALSE(fs::exists(dir / "victim"));
  EXPECT_TRUE(fs::is_symlink(dir / "copy"));
}

TEST(FileServicesUniqueFile, CopyFailingHalfWayLeavesNothing) {
  {
    // The copy fails half way; the child reports 0 when the call said so, emptied
    // `created` and removed what it had written.
    TempFolder dir;
    WriteFile(dir / "source", Pattern(100000));
    const int status = RunWithFileSizeLimit(50000, [&] {
      std::string created;
      const bool ok = files::CopyToUniqueFile(dir / "source", dir / "copy", created);
      return ok ? 1 : !created.empty() ? 2 : fs::exists(dir / "copy") ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"source"});
  }
}

TEST(FileServicesWriteAt, FailuresAreReported) {
  const Bytes data = Pattern(1000);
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
      const int status = RunWithFileSizeLimit(4096, [&] {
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

TEST(FileServicesFolders, PrivateFolderIsTheOwnersAlone) {
  TempFolder dir;
  const std::string folder = files::MakePrivateFolder(dir.path());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(FileMode(folder), 0700u) << "nobody else may put files in it";
}

TEST(FileServicesFolders, FolderOf) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/roms/game.zip", "/roms"}, {"/a/b/c", "/a/b"}, {"/game.zip", "/"}, {"game.zip", "."}, {"roms/game.zip", "roms"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::FolderOf(c.path), c.expected) << c.path;
}

}  // namespace
