// The file services the engine and the patch command lean on for safety, on every
// platform: copies that report every failure, new files that never reuse an
// existing name, held files and folders, locks, and positioned writes. What needs
// POSIX machinery (links, FIFOs, permission bits, file-size limits) is in
// file-services-posix-test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "FileServices.h"
#include "TestFiles.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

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

// Held copies: the destination keeps its identity, is cut to the source's length,
// and holds exactly the source's bytes.
TEST(FileServicesHeld, CopyContentsMakesTheDestinationExactlyTheSource) {
  const struct {
    const char* name;
    Bytes source;
    Bytes destination;
  } cases[] = {
      {"longer destination is cut", "short", NoiseBytes(100000, 2)},
      {"shorter destination grows", NoiseBytes(70000, 2), "tiny"},
      {"empty source empties the destination", "", "something"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "from", c.source);
    WriteFile(dir / "to", c.destination);
    files::FileIdentity before, after;
    ASSERT_TRUE(files::IdentityOfPath(dir / "to", before));
    files::HeldFolder folder;
    files::HeldFile from, to;
    ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
    ASSERT_TRUE(files::OpenInFolder(folder, "from", files::Access::Read, from));
    ASSERT_TRUE(files::OpenInFolder(folder, "to", files::Access::ReadWrite, to));
    EXPECT_TRUE(files::CopyContents(from, to));
    EXPECT_TRUE(files::SameContents(from, to));
    from.Close();
    to.Close();
    EXPECT_TRUE(ReadFile(dir / "to") == c.source);
    ASSERT_TRUE(files::IdentityOfPath(dir / "to", after));
    EXPECT_EQ(after, before);
  }
}

// A held folder's names: a folder is not opened as a file, a new file never reuses
// a taken name, a rename replaces, a removal removes, and what names the file that
// was opened is told from what does not.
TEST(FileServicesHeld, NamesInAHeldFolder) {
  TempFolder dir;
  WriteFile(dir / "file", "old");
  fs::create_directory(dir / "folder");
  WriteFile(dir / "folder/inside", "x");
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  files::HeldFile file;
  EXPECT_FALSE(files::OpenInFolder(folder, "folder", files::Access::Read, file));
  EXPECT_EQ(files::ErrorText(files::LastError()), "Not a regular file");
  EXPECT_FALSE(files::OpenInFolder(folder, "missing", files::Access::Read, file));
  for (const char* taken : {"file", "folder"}) EXPECT_FALSE(files::CreateInFolder(folder, taken, 0600, file)) << taken;
  EXPECT_EQ(ReadFile(dir / "file"), "old");

  const std::string name = files::RandomName("new-");
  ASSERT_TRUE(files::CreateInFolder(folder, name, 0600, file));
  EXPECT_TRUE(files::WriteWhole(file, "new"));
  std::string text;
  EXPECT_TRUE(files::ReadWhole(file, text, 100));
  EXPECT_EQ(text, "new");
  files::FileIdentity identity;
  ASSERT_TRUE(files::IdentityOf(file, identity));
  file.Close();
  EXPECT_TRUE(files::NameLeadsTo(folder, name, identity));
  EXPECT_FALSE(files::NameLeadsTo(folder, "file", identity));
  EXPECT_EQ(files::NamesInFolder(folder, "new-"), std::vector<std::string>{name});
  EXPECT_TRUE(files::RenameInFolder(folder, name, "file"));
  EXPECT_EQ(ReadFile(dir / "file"), "new");
  EXPECT_TRUE(files::NameLeadsTo(folder, "file", identity));
  EXPECT_TRUE(files::MayReplaceInFolder(folder, "file"));
  EXPECT_TRUE(files::MayReplaceInFolder(folder, "missing"));
  files::RemoveTreeInFolder(folder, "folder");
  EXPECT_TRUE(files::RemoveInFolder(folder, "file"));
  EXPECT_TRUE(dir.Names().empty());
}

// One lock per file, whatever open reaches it; it goes with the handle.
TEST(FileServicesHeld, LockIsTheFilesAndGoesWithTheHandle) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  files::HeldFolder folder;
  files::HeldFile first, second;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::ReadWrite, first));
  ASSERT_TRUE(files::OpenInFolder(folder, "file", files::Access::ReadWrite, second));
  ASSERT_TRUE(files::TryLock(first));
  EXPECT_FALSE(files::TryLock(second));
  EXPECT_EQ(files::LastError(), files::kLockedElsewhere);
  std::string text;
  EXPECT_TRUE(files::ReadWhole(second, text, 10)) << "the lock does not stop reading";
  EXPECT_EQ(text, "x");
  first.Close();
  EXPECT_TRUE(files::TryLock(second));
}

// The same fault gives the same number, and so the same words, on both systems,
// whichever call meets it: the rows run as they are under Linux and under Wine.
TEST(FileServicesErrors, SameFaultSameErrorOnEverySystem) {
  TempFolder dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  WriteFile(dir / "folder/inside", "x");
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  // Each row makes one call and gives the number of its failure (0: it worked).
  const auto failure = [](bool ok) { return ok ? 0 : files::LastError(); };
  const auto openFile = [&](const std::string& path, files::Access access) {
    files::HeldFolder where;
    std::string name;
    files::HeldFile file;
    bool writable = false;
    return failure(files::OpenFile(path, access, where, name, file, writable));
  };
  const auto openIn = [&](const char* name, files::Access access) {
    files::HeldFile file;
    return failure(files::OpenInFolder(folder, name, access, file));
  };
  const auto openFolder = [&](const std::string& path) {
    files::HeldFolder held;
    return failure(files::OpenFolder(path, held));
  };
  const auto create = [&](const std::string& name) {
    files::HeldFile file;
    return failure(files::CreateInFolder(folder, name, 0600, file));
  };
  // One more than the 255 characters a name may have (bytes on Linux, UTF-16
  // units on Windows).
  const std::string tooLong(256, 'n');
  const struct {
    const char* fault;
    std::function<int()> call;
    int error;
    const char* text;
  } rows[] = {
      {"a missing file opened", [&] { return openFile(dir / "missing", files::Access::Read); }, ENOENT,
       "No such file or directory"},
      {"a missing file opened for update", [&] { return openFile(dir / "missing", files::Access::ReadWrite); },
       ENOENT, "No such file or directory"},
      {"a file in a missing folder opened", [&] { return openFile(dir / "missing/file", files::Access::Read); },
       ENOENT, "No such file or directory"},
      {"a folder opened as a file", [&] { return openFile(dir / "folder", files::Access::Read); },
       files::kNotRegularFile, "Not a regular file"},
      {"a folder opened as a file for update", [&] { return openFile(dir / "folder", files::Access::ReadWrite); },
       files::kNotRegularFile, "Not a regular file"},
      {"a device opened as a file", [&] { return openFile(device, files::Access::Read); }, files::kNotRegularFile,
       "Not a regular file"},
      {"a missing name in a held folder", [&] { return openIn("missing", files::Access::Read); }, ENOENT,
       "No such file or directory"},
      {"a folder's name in a held folder", [&] { return openIn("folder", files::Access::Read); },
       files::kNotRegularFile, "Not a regular file"},
      {"a folder's name in a held folder, for writing", [&] { return openIn("folder", files::Access::ReadWrite); },
       EISDIR, "Is a directory"},
      {"a file opened as a folder", [&] { return openFolder(dir / "file"); }, ENOTDIR, "Not a directory"},
      {"a missing folder opened", [&] { return openFolder(dir / "missing"); }, ENOENT, "No such file or directory"},
      {"a new file at a file's name", [&] { return create("file"); }, EEXIST, "File exists"},
      {"a new file at a folder's name", [&] { return create("folder"); }, EEXIST, "File exists"},
      {"a missing name removed", [&] { return failure(files::RemoveInFolder(folder, "missing")); }, ENOENT,
       "No such file or directory"},
      {"a folder removed as a file", [&] { return failure(files::RemoveInFolder(folder, "folder")); }, EISDIR,
       "Is a directory"},
      {"a missing name renamed", [&] { return failure(files::RenameInFolder(folder, "missing", "other")); }, ENOENT,
       "No such file or directory"},
      {"a new file's name too long", [&] { return create(tooLong); }, ENAMETOOLONG, "File name too long"},
      {"a file renamed to a name too long", [&] { return failure(files::RenameInFolder(folder, "file", tooLong)); },
       ENAMETOOLONG, "File name too long"},
      {"a folder asked to be a file", [&] { return files::FileProblem(dir / "folder"); },
       files::kNotRegularFile, "Not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    errno = 0;
    const int error = row.call();
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(files::ErrorText(error), row.text);
  }
  EXPECT_EQ(ReadFile(dir / "file"), "x");
  EXPECT_EQ(ReadFile(dir / "folder/inside"), "x");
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
