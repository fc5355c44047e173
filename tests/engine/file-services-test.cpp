// The file services the engine and the patch command lean on for safety: copies
// that report every failure, new files that never reuse an existing name, writes
// at an offset, private folders and run locks. Built for Linux and Windows; the
// POSIX-only cases (links, permission bits, limits, /dev/full) are in
// file-services-posix-test.cpp, the Windows-only ones in tests/windows/.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileServices.h"
#include "TestFiles.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

Bytes Pattern(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return b;
}

TEST(FileServicesCopyStream, CopiesFromTheCurrentPosition) {
  for (size_t size : {size_t{0}, size_t{1}, files::kCopyBufferSize - 1, files::kCopyBufferSize,
                      files::kCopyBufferSize + 1, 3 * files::kCopyBufferSize + 17}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    TempFolder dir;
    const Bytes content = "skip" + Pattern(size);
    WriteFile(dir / "in", content);
    FILE* in = files::OpenFile(dir / "in", "rb");
    FILE* out = files::OpenFile(dir / "out", "wb");
    ASSERT_TRUE(in && out);
    std::fseek(in, 4, SEEK_SET);
    EXPECT_TRUE(files::CopyStream(in, out));
    std::fclose(in);
    EXPECT_TRUE(files::CloseWritten(out));
    EXPECT_TRUE(ReadFile(dir / "out") == content.substr(4));
  }
}

TEST(FileServicesCopyFileOver, DestinationBecomesExactlyTheSource) {
  const struct {
    const char* name;
    Bytes source;
    bool destinationThere;
    Bytes destination;
  } cases[] = {
      {"missing destination is created", "new content", false, ""},
      {"longer destination is cut", "short", true, Pattern(100000)},
      {"shorter destination grows", Pattern(70000), true, "tiny"},
      {"empty source empties the destination", "", true, "something"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "from", c.source);
    if (c.destinationThere) WriteFile(dir / "to", c.destination);
    EXPECT_TRUE(files::CopyFileOver(dir / "from", dir / "to"));
    EXPECT_TRUE(ReadFile(dir / "to") == c.source);
  }
}

TEST(FileServicesCopyFileOver, MissingSourceChangesNothing) {
  TempFolder dir;
  WriteFile(dir / "to", "keep");
  EXPECT_FALSE(files::CopyFileOver(dir / "missing", dir / "to"));
  EXPECT_EQ(ReadFile(dir / "to"), "keep");
}

// A new file is made under base, base.1, base.2, ...: the first name that is free.
// Whatever already holds a name (a file, a folder) is never opened; links are the
// POSIX suite's.
TEST(FileServicesUniqueFile, NeverTouchesAnExistingName) {
  enum Kind { kFile, kFolder };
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
  };
  const Bytes content = Pattern(40000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "source", content);
    for (const auto& [name, kind] : c.existing) {
      if (kind == kFile) WriteFile(dir / name, std::string("old ") + name);
      if (kind == kFolder) fs::create_directory(dir / name);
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

    // CreateUniqueFile picks the next free name the same way.
    std::string next;
    FILE* f = files::CreateUniqueFile(dir / "copy", next);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_NE(next, created);
    EXPECT_TRUE(ReadFile(next).empty());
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
    std::string none = "stale";
    EXPECT_EQ(files::CreateUniqueFile(dir / "no-folder/copy", none), nullptr);
    EXPECT_EQ(none, "");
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
      {"large", 1, Pattern(200000), Bytes("a").append(Pattern(200000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "rom", "abcdef");
    FILE* f = files::OpenFile(dir / "rom", "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(files::WriteAt(f, c.offset, c.data.data(), c.data.size()));
    std::fclose(f);
    EXPECT_TRUE(ReadFile(dir / "rom") == c.expected);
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
  fs::create_directories(a + "/sub/deeper");
  WriteFile(a + "/sub/deeper/file", "x");
  files::RemoveTree(a);
  EXPECT_FALSE(fs::exists(a));
  files::RemoveTree(a);  // already gone: silent
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(files::MakePrivateFolder(dir / "missing"), "");
}

// The lock follows the file, not the name: a second lock through another path to
// the same file is refused until the first is gone.
TEST(FileServicesRunLock, OneHolderAtATime) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "rom");
  fs::create_directory(dir / "sub");
  auto first = files::LockForRun(dir / "game.smc");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(files::LockForRun(dir / "sub/../game.smc"), nullptr) << "same file, other path";
  // The locked file's bytes stay readable and writable.
  FILE* f = files::OpenFile(dir / "game.smc", "rb+");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(files::WriteAt(f, 0, "R", 1));
  std::fclose(f);
  EXPECT_EQ(ReadFile(dir / "game.smc"), "Rom");
  first.reset();
  EXPECT_NE(files::LockForRun(dir / "game.smc"), nullptr) << "released with its holder";
  EXPECT_EQ(files::LockForRun(dir / "missing"), nullptr);
}

}  // namespace
