// The file services the engine and the patch command lean on for safety: copies
// that report every failure, new files that never reuse an existing name, writes
// whose failure is never lost, and the owner's write permission.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "FileServices.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;
namespace fs = std::filesystem;

namespace {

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
    EXPECT_EQ(child::RunWithoutPermissionOverride([&] { return files::MayReplace(c.path) ? 1 : 0; }), c.expected ? 1 : 0);
  }
}

TEST(FileServicesCopyStream, CopiesFromTheCurrentPosition) {
  for (size_t size : {size_t{0}, size_t{1}, files::kCopyBufferSize - 1, files::kCopyBufferSize,
                      files::kCopyBufferSize + 1, 3 * files::kCopyBufferSize + 17}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    TempFolder dir;
    const Bytes content = "skip" + NoiseBytes(size, 2);
    WriteFile(dir / "in", content);
    FILE* in = std::fopen((dir / "in").c_str(), "rb");
    FILE* out = std::fopen((dir / "out").c_str(), "wb");
    ASSERT_TRUE(in && out);
    std::fseek(in, 4, SEEK_SET);
    EXPECT_TRUE(files::CopyStream(in, out));
    std::fclose(in);
    EXPECT_TRUE(files::CloseWritten(out));
    EXPECT_TRUE(ReadFile(dir / "out") == content.substr(4));
  }
}

TEST(FileServicesCopyStream, ReadAndWriteErrorsAreReported) {
  TempFolder dir;
  WriteFile(dir / "in", NoiseBytes(4 * files::kCopyBufferSize, 2));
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

TEST(FileServicesOutputFile, OnlyAFileClosedSuccessfullyStays) {
  TempFolder dir;
  WriteFile(dir / "existing", "old");
  fs::create_directory(dir / "folder");
  WriteFile(dir / "folder/inside", "x");
  {
    files::OutputFile out;
    EXPECT_FALSE(out.Create(dir / "existing")) << "an existing file is never opened";
    EXPECT_EQ(ReadFile(dir / "existing"), "old");
  }
  {
    files::OutputFile out;
    ASSERT_TRUE(out.Create(dir / "dropped"));
    ASSERT_EQ(std::fwrite("data", 1, 4, out.get()), 4u);
  }
  EXPECT_FALSE(fs::exists(dir / "dropped")) << "never closed: removed";
  {
    files::OutputFile out;
    ASSERT_TRUE(out.Create(dir / "kept"));
    ASSERT_EQ(std::fwrite("data", 1, 4, out.get()), 4u);
    EXPECT_TRUE(out.Close());
  }
  EXPECT_EQ(ReadFile(dir / "kept"), "data");
  {
    // A folder that holds something cannot be replaced by a file.
    files::OutputFile out;
    ASSERT_TRUE(out.Create(dir / "part"));
    EXPECT_FALSE(out.CloseOver(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "part")) << "rename failed: removed";
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    ASSERT_TRUE(out.Path().empty());
  }
  {
    files::OutputFile out;
    ASSERT_TRUE(out.Create(dir / "part"));
    ASSERT_EQ(std::fwrite("new", 1, 3, out.get()), 3u);
    EXPECT_TRUE(out.CloseOver(dir / "existing"));
  }
  EXPECT_EQ(ReadFile(dir / "existing"), "new");
  EXPECT_FALSE(fs::exists(dir / "part"));
}

TEST(FileServicesCopyFileOver, DestinationBecomesExactlyTheSource) {
  const struct {
    const char* name;
    Bytes source;
    bool destinationThere;
    Bytes destination;
  } cases[] = {
      {"missing destination is created", "new content", false, ""},
      {"longer destination is cut", "short", true, NoiseBytes(100000, 2)},
      {"shorter destination grows", NoiseBytes(70000, 2), true, "tiny"},
      {"empty source empties the destination", "", true, "something"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "from", c.source);
    ino_t inode = 0;
    if (c.destinationThere) {
      WriteFile(dir / "to", c.destination);
      ASSERT_EQ(::chmod((dir / "to").c_str(), 0640), 0);
      inode = FileInode(dir / "to");
    }
    EXPECT_TRUE(files::CopyFileOver(dir / "from", dir / "to"));
    EXPECT_TRUE(ReadFile(dir / "to") == c.source);
    if (c.destinationThere) {
      // Copied in place: the file the user had keeps its identity and permissions.
      EXPECT_EQ(FileInode(dir / "to"), inode);
      EXPECT_EQ(FileMode(dir / "to"), 0640u);
    }
  }
}

TEST(FileServicesCopyFileOver, FailuresAreReported) {
  {
    TempFolder dir;
    WriteFile(dir / "to", "keep");
    EXPECT_FALSE(files::CopyFileOver(dir / "missing", dir / "to")) << "no source";
    EXPECT_EQ(ReadFile(dir / "to"), "keep") << "nothing done without a source";
  }
  {
    TempFolder dir;
    WriteFile(dir / "from", NoiseBytes(1000, 2));
    fs::create_symlink("/dev/full", dir / "to");
    EXPECT_FALSE(files::CopyFileOver(dir / "from", dir / "to")) << "destination on a full disk";
  }
  {
    TempFolder dir;
    WriteFile(dir / "from", NoiseBytes(100000, 2));
    WriteFile(dir / "to", "old");
    const int status = child::RunWithFileSizeLimit(50000, [&] { return files::CopyFileOver(dir / "from", dir / "to") ? 1 : 0; });
    EXPECT_EQ(status, 0) << "copy past a file-size limit";
  }
}

// A new file is made under base, base.1, base.2, ...: the first name that is free.
// Whatever already holds a name (a file, a folder, a link, even a dangling one) is
// neither opened nor followed.
TEST(FileServicesUniqueFile, NeverTouchesAnExistingName) {
  enum Kind { kFile, kFolder, kDanglingLink };
  const struct {
    const char* name;
    std::vector<std::pair<const char*, Kind>> existing;
    const char* expected;
  } cases[] = {
      {"free base", {}, "copy"},
      {"base taken", {{"copy", kFile}}, "copy.1"},
      {"base and .1 taken", {{"copy", kFile}, {"copy.1", kFile}}, "copy.2"},
      {"only .1 taken", {{"copy.1", kFile}}, "copy"},
      {"base is a folder", {{"copy", kFolder}}, "copy.1"},
      {"base is a dangling link", {{"copy", kDanglingLink}}, "copy.1"},
  };
  const Bytes content = NoiseBytes(40000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "source", content);
    for (const auto& [name, kind] : c.existing) {
      if (kind == kFile) WriteFile(dir / name, std::string("old ") + name);
      if (kind == kFolder) fs::create_directory(dir / name);
      if (kind == kDanglingLink) fs::create_symlink(dir / "victim", dir / name);
    }
    std::string created;
    ASSERT_TRUE(files::CopyToUniqueFile(dir / "source", dir / "copy", created));
    EXPECT_EQ(created, dir / c.expected);
    EXPECT_TRUE(ReadFile(created) == content);
    for (const auto& [name, kind] : c.existing) {
      if (kind == kFile) {
        EXPECT_EQ(ReadFile(dir / name), std::string("old ") + name);
      } else if (kind == kFolder) {
        EXPECT_TRUE(fs::is_empty(dir / name));
      }
    }
    EXPECT_FALSE(fs::exists(dir / "victim")) << "a link is never followed";

    // OutputFile::CreateUnique picks the next free name the same way.
    files::OutputFile next;
    ASSERT_TRUE(next.CreateUnique(dir / "copy"));
    ASSERT_TRUE(next.Close());
    EXPECT_NE(next.Path(), created);
    EXPECT_TRUE(ReadFile(next.Path()).empty());
  }
}

TEST(FileServicesUniqueFile, FailedCopyLeavesNothing) {
  {
    TempFolder dir;
    std::string created = "stale";
    EXPECT_FALSE(files::CopyToUniqueFile(dir / "missing", dir / "copy", created)) << "no source";
    EXPECT_EQ(created, "");
    EXPECT_TRUE(dir.Names().empty());
  }
  {
    TempFolder dir;
    WriteFile(dir / "source", "x");
    std::string created = "stale";
    EXPECT_FALSE(files::CopyToUniqueFile(dir / "source", dir / "no-folder/copy", created)) << "nowhere to create";
    EXPECT_EQ(created, "");
    files::OutputFile none;
    EXPECT_FALSE(none.CreateUnique(dir / "no-folder/copy"));
    EXPECT_EQ(none.Path(), "");
  }
  {
    // The copy fails half way; the child reports 0 when the call said so, emptied
    // `created` and removed what it had written.
    TempFolder dir;
    WriteFile(dir / "source", NoiseBytes(100000, 2));
    const int status = child::RunWithFileSizeLimit(50000, [&] {
      std::string created;
      const bool ok = files::CopyToUniqueFile(dir / "source", dir / "copy", created);
      return ok ? 1 : !created.empty() ? 2 : fs::exists(dir / "copy") ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"source"});
  }
}

TEST(FileServicesWriteAt, WritesAtTheOffset) {
  const struct {
    const char* name;
    int64_t offset;
    Bytes data;
    Bytes expected;
  } cases[] = {
      {"inside", 2, "XY", "abXYef"},
      {"at the end", 6, "gh", "abcdefgh"},
      {"past the end: zeros between", 9, "!", Bytes("abcdef\0\0\0!", 10)},
      {"nothing", 3, "", "abcdef"},
      {"large", 1, NoiseBytes(200000, 2), Bytes("a").append(NoiseBytes(200000, 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "rom", "abcdef");
    FILE* f = std::fopen((dir / "rom").c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(files::WriteAt(f, c.offset, c.data.data(), c.data.size()));
    std::fclose(f);
    EXPECT_TRUE(ReadFile(dir / "rom") == c.expected);
  }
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

TEST(FileServicesFolders, PrivateFolderIsFreshAndRemovable) {
  TempFolder dir;
  const std::string a = files::MakePrivateFolder(dir.path());
  const std::string b = files::MakePrivateFolder(dir.path());
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(files::FolderOf(a), dir.path());
  EXPECT_EQ(FileMode(a), 0700u) << "nobody else may put files in it";
  fs::create_directories(a + "/sub/deeper");
  WriteFile(a + "/sub/deeper/file", "x");
  files::RemoveTree(a);
  EXPECT_FALSE(fs::exists(a));
  files::RemoveTree(a);  // already gone: silent
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(files::MakePrivateFolder(dir / "missing"), "");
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
