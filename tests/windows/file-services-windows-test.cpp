// Windows only (run under Wine by script/test): the file services on what only
// Windows has: the read-only attribute, '\' and drive-letter paths, their long
// forms, names outside the code page, replacing a file another handle holds open,
// names in a held folder reached through its handle (NtCreateFile, the rename
// request) once its path leads elsewhere, and streams that must never translate
// line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <windows.h>

#include <aclapi.h>

#include "FileServices.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "WindowsFiles.h"

using namespace testfiles;

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()); }

// Every byte that a text-mode stream would change: line ends, a lone CR and
// Ctrl-Z, which ends a text file for the C library.
const Bytes kTextTraps = Bytes("a\nb\r\nc\rd\x1a" "e\n\n", 12) + Bytes("\0\x1a\r", 3);

TEST(WindowsFileServices, ReadOnlyAttributeIsClearedAndNothingElse) {
  TempFolder dir;
  WriteFile(dir / "rom", "x");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "rom").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  EXPECT_FALSE(files::MayReplaceInFolder(folder, "rom")) << "a read-only file is not replaced";
  for (const char* when : {"read-only", "already writable"}) {
    SCOPED_TRACE(when);
    files::HeldFile file;
    bool writable = false;
    EXPECT_TRUE(files::OpenForUpdate(folder, "rom", file, writable));
    EXPECT_TRUE(writable);
    EXPECT_EQ(AttributesOf(dir / "rom") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), DWORD{FILE_ATTRIBUTE_HIDDEN});
    EXPECT_TRUE(files::MayReplaceInFolder(folder, "rom"));
  }
}

// The patch command's open of its target: a read-only file is made writable,
// through the handle, and opened for writing; an ordinary user (not only an
// administrator, whom nothing refuses) gets it so.
TEST(WindowsFileServices, ReadOnlyTargetIsOpenedForUpdate) {
  TempFolder dir;
  WriteFile(dir / "rom", "x");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "rom").c_str(), FILE_ATTRIBUTE_READONLY));
  files::HeldFolder folder;
  std::string name;
  files::HeldFile file;
  bool writable = false;
  ASSERT_TRUE(files::OpenFile(dir / "rom", files::Access::ReadWrite, folder, name, file, writable))
      << files::ErrorText(files::LastError());
  EXPECT_TRUE(writable);
  EXPECT_EQ(name, "rom");
  EXPECT_EQ(AttributesOf(dir / "rom") & FILE_ATTRIBUTE_READONLY, 0u);
}

// The ZIP target's work folder: its access rule has one entry, full control for
// the running user by their own SID, and the user can work in it and remove it.
TEST(WindowsFileServices, PrivateFolderIsTheUsersAlone) {
  TempFolder dir;
  files::HeldFolder parent, held;
  std::string name;
  ASSERT_TRUE(files::OpenFolder(dir.path(), parent));
  ASSERT_TRUE(files::MakeWorkFolder(parent, held, name)) << files::ErrorText(files::LastError());
  EXPECT_EQ(name.rfind(".varnel-", 0), 0u) << name;
  const std::string work = dir / name;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(Wide(work).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[512];
  DWORD size = sizeof user;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
  ::CloseHandle(token);
  ASSERT_NE(dacl, nullptr);
  // Read back, Wine describes the folder's Unix mode, which adds an entry for
  // the system; no entry may name anyone at large.
  bool userHasAll = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    PSID sid = &ace->SidStart;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ::EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, sid)) {
      userHasAll = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    }
    for (WELL_KNOWN_SID_TYPE everyone : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
      EXPECT_FALSE(::IsWellKnownSid(sid, everyone)) << "entry " << i << " is for everyone";
    }
  }
  EXPECT_TRUE(userHasAll);
  ::LocalFree(descriptor);

  WriteFile(work + "/GAME.SMC", "entry");
  EXPECT_EQ(ReadFile(work + "/GAME.SMC"), "entry");
  files::RemoveWorkFolder(parent, name, held);
  EXPECT_TRUE(dir.Names().empty()) << "no work folder left behind";
}

TEST(WindowsFileServices, ReadOnlyFileIsStillDeleted) {
  TempFolder dir;
  WriteFile(dir / "copy.tmp", "x");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "copy.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  EXPECT_TRUE(files::RemoveInFolder(folder, "copy.tmp"));
  EXPECT_TRUE(dir.Names().empty());
}

// "Ours" is the user's own SID: a file owned by the Administrators group, of
// which an administrator's token is a member, is neither trusted nor removed as
// ours; a file this process creates names the user as its owner, even when the
// token would give new files to the Administrators group.
TEST(WindowsFileServices, OwnedByUsIsTheUsersOwnSidOnly) {
  TempFolder dir;
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  files::HeldFile made;
  ASSERT_TRUE(files::CreateInFolder(folder, "made", 0600, made));
  EXPECT_TRUE(files::OwnedByUs(made));
  files::FileIdentity madeIdentity;
  ASSERT_TRUE(files::IdentityOf(made, madeIdentity));
  made.Close();

  WriteFile(dir / "administrators", "x");
  unsigned char sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  std::wstring path = Wide(dir / "administrators");
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool given = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                                             nullptr, nullptr) == ERROR_SUCCESS &&
                     ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                     ::EqualSid(owner, sid);
  ::LocalFree(descriptor);
  // Wine keeps a file's owner only where the file system holds extended
  // attributes, and otherwise reads it back as the user of the Unix file.
  if (!given) GTEST_SKIP() << "this system does not keep a file's owner as given";
  files::HeldFile theirs;
  ASSERT_TRUE(files::OpenInFolder(folder, "administrators", files::Access::Read, theirs));
  BOOL member = FALSE;
  ::CheckTokenMembership(nullptr, sid, &member);
  EXPECT_FALSE(files::OwnedByUs(theirs)) << "token is a member of Administrators: " << member;
  files::FileIdentity identity;
  ASSERT_TRUE(files::IdentityOf(theirs, identity));
  theirs.Close();
  EXPECT_FALSE(files::RemoveIfStill(folder, "administrators", identity, false));
  EXPECT_TRUE(files::RemoveIfStill(folder, "made", madeIdentity, false));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"administrators"});
}

// Where each expected folder comes from: '\' and '/' both separate, and the drive
// is kept, so that "C:x" (x in drive C's current folder) does not become "C:\".
TEST(WindowsFileServices, FolderOfBothSeparatorsAndDrives) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\ROMS\\GAME.ZIP", "C:\\ROMS"},
      {"C:/roms/game.zip", "C:/roms"},
      {"C:\\roms/sub\\game.zip", "C:\\roms/sub"},
      {"C:\\GAME.ZIP", "C:\\"},
      {"C:GAME.ZIP", "C:."},
      {"\\GAME.ZIP", "\\"},
      {"\\\\server\\share\\game.zip", "\\\\server\\share"},
      {"game.zip", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(files::FolderOf(c.path), c.expected) << c.path;
}

// Every path reaches the system in its long form, which the system takes as it
// is: what the plain path would have been read as, spelled out.
TEST(WindowsFileServices, LongPathForms) {
  std::wstring here(::GetCurrentDirectoryW(0, nullptr), L'\0');
  here.resize(::GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
  const struct {
    const char* path;
    std::wstring form;
  } cases[] = {
      {"C:\\roms\\game.smc", L"\\\\?\\C:\\roms\\game.smc"},
      // The long form takes no '/', "." or "..".
      {"C:/roms/./sub/../game.smc", L"\\\\?\\C:\\roms\\game.smc"},
      // A trailing dot, which the plain path drops, would name another file.
      {"C:\\roms\\game.smc.", L"\\\\?\\C:\\roms\\game.smc"},
      {"\\\\server\\share\\roms\\game.smc", L"\\\\?\\UNC\\server\\share\\roms\\game.smc"},
      {"//server/share/game.smc", L"\\\\?\\UNC\\server\\share\\game.smc"},
      {"game.smc", (here.back() == L'\\' ? L"\\\\?\\" + here : L"\\\\?\\" + here + L"\\") + L"game.smc"},
      // Already in the long form, or a device: kept.
      {"\\\\?\\C:\\roms\\game.smc", L"\\\\?\\C:\\roms\\game.smc"},
      {"\\\\.\\pipe\\varnel", L"\\\\.\\pipe\\varnel"},
      {"NUL", L"\\\\.\\NUL"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::win::LongPath(c.path), c.form) << c.path;
  // Nothing for nothing: "" names no file.
  errno = 0;
  EXPECT_EQ(files::win::LongPath(""), L"");
  EXPECT_EQ(errno, ENOENT);
}

// The same file reached with backslashes, with the drive letter and as a private
// folder's parent: every service takes such paths.
TEST(WindowsFileServices, BackslashAndDriveLetterPaths) {
  TempFolder dir;
  std::string windows = dir.path();
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  ASSERT_EQ(windows.substr(1, 2), ":\\") << "the temporary folder has a drive letter";
  WriteFile(dir / "from", "content");
  WriteFile(dir / "to", "older and longer content");
  EXPECT_EQ(files::FileProblem(windows + "\\from"), 0);
  EXPECT_EQ(files::NameOf(windows + "\\from"), "from");
  files::HeldFolder folder;
  std::string name;
  files::HeldFile from, to;
  bool writable = false;
  ASSERT_TRUE(files::OpenFile(windows + "\\from", files::Access::Read, folder, name, from, writable));
  EXPECT_EQ(name, "from");
  ASSERT_TRUE(files::OpenFile(windows + "\\to", files::Access::ReadWrite, folder, name, to, writable));
  EXPECT_TRUE(writable);
  EXPECT_TRUE(files::CopyContents(from, to));
  to.Close();
  EXPECT_EQ(ReadFile(dir / "to"), "content");
  files::HeldFolder parent, held;
  std::string workName;
  ASSERT_TRUE(files::OpenFolder(files::FolderOf(windows + "\\from"), parent));
  ASSERT_TRUE(files::MakeWorkFolder(parent, held, workName));
  const std::string work = windows + "\\" + workName;
  EXPECT_NE(AttributesOf(work) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  files::RemoveWorkFolder(parent, workName, held);
  EXPECT_EQ(AttributesOf(work), INVALID_FILE_ATTRIBUTES);
  // A lower-case drive letter names the same file.
  std::string lower = windows + "\\from";
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  files::FileIdentity a, b;
  ASSERT_TRUE(files::IdentityOfPath(lower, a));
  ASSERT_TRUE(files::IdentityOf(from, b));
  EXPECT_EQ(a, b);
}

// Names outside any ANSI code page, given as UTF-8: the services (through UTF-16)
// and the engine (through the C library, with the UTF-8 code page of the
// program's manifest) reach the same files, and names read back are UTF-8.
TEST(WindowsFileServices, NonAsciiNames) {
  TempFolder dir;
  const std::string name = "Zelda \xE2\x80\x94 \xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80.smc";  // "Zelda — ゼルダ.smc"
  const std::string target = dir / name;
  const std::string patch = dir / "\xC3\xA9t\xC3\xA9.ips";  // "été.ips"
  WriteFile(target, "abcdef");
  WriteFile(patch, IpsBuilder().Plain(1, "XY").Build());
  ASSERT_NE(::GetFileAttributesW(Wide(target).c_str()), INVALID_FILE_ATTRIBUTES) << "the name on disk is the UTF-16 one";
  EXPECT_EQ(files::FileProblem(target), 0);
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
  EXPECT_EQ(files::NamesInFolder(folder, "Zelda"), std::vector<std::string>{name});
  EXPECT_EQ(Apply(target, patch, 0x0101), prOk);
  EXPECT_EQ(ReadFile(target), "aXYdef");
  EXPECT_EQ(ReadFile(target + ".BAK"), "abcdef");
  EXPECT_TRUE(files::RemoveInFolder(folder, name + ".BAK"));
}

// With the classic rename (as MoveFileEx does it), Windows does not replace a
// file that any handle holds open, whatever that handle shares: the replacement fails
// cleanly, both files as they were and the holder still reading what it opened;
// once the holder is gone it succeeds.
TEST(WindowsFileServices, ReplacingAFileAnotherHandleHoldsOpen) {
  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(testing::Message() << "holder shares " << share);
    TempFolder dir;
    WriteFile(dir / "new", "new archive");
    WriteFile(dir / "game.zip", "old archive");
    HANDLE holder = ::CreateFileW(Wide(dir / "game.zip").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    files::HeldFolder folder;
    ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
    EXPECT_FALSE(files::RenameInFolder(folder, "new", "game.zip"));
    char seen[16] = {};
    DWORD got = 0;
    ::ReadFile(holder, seen, sizeof seen - 1, &got, nullptr);
    EXPECT_STREQ(seen, "old archive");
    ::CloseHandle(holder);
    EXPECT_EQ(ReadFile(dir / "game.zip"), "old archive");
    EXPECT_EQ(ReadFile(dir / "new"), "new archive");
    EXPECT_TRUE(files::RenameInFolder(folder, "new", "game.zip"));
    EXPECT_EQ(ReadFile(dir / "game.zip"), "new archive");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"game.zip"});
  }
}

// A held folder renamed away and another one, with files of the same names, put
// at its path: every name the services open, create, check, rename or remove in
// the held folder is looked up relative to its handle, in the folder held,
// whatever its old path (which Windows, and Wine, still tell for the handle)
// leads to now. Wine knows a file opened in a moved folder by the path it was
// opened under only: it tells nothing of a file made there since (neither its
// identity nor its volume) and renames nothing there, and refuses; each step
// then either happens in the held folder or is refused, and nothing ever
// reaches the folder now at the path.
TEST(WindowsFileServices, NamesInAHeldFolderAreNeverLookedUpByItsOldPath) {
  TempFolder dir;
  const std::string roms = dir / "roms", moved = dir / "moved";
  ASSERT_TRUE(::CreateDirectoryW(Wide(roms).c_str(), nullptr));
  WriteFile(roms + "/game.bin", "held");
  WriteFile(roms + "/old.txt", "to remove");
  files::HeldFolder folder;
  ASSERT_TRUE(files::OpenFolder(roms, folder));
  if (!::MoveFileExW(Wide(roms).c_str(), Wide(moved).c_str(), 0)) {
    GTEST_SKIP() << "this system renames no folder that a handle holds (error " << ::GetLastError() << ")";
  }
  ASSERT_TRUE(::CreateDirectoryW(Wide(roms).c_str(), nullptr));
  WriteFile(roms + "/game.bin", "decoy");
  WriteFile(roms + "/old.txt", "decoy's");

  files::HeldFile file;
  ASSERT_TRUE(files::OpenInFolder(folder, "game.bin", files::Access::Read, file));
  std::string text;
  ASSERT_TRUE(files::ReadWhole(file, text, 100));
  EXPECT_EQ(text, "held");
  file.Close();
  files::HeldFile made;
  ASSERT_TRUE(files::CreateInFolder(folder, "made.txt", 0644, made)) << files::ErrorText(files::LastError());
  const Bytes content = "new";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(made.Get()), content.data(), 3, &written, nullptr));
  made.Close();
  EXPECT_EQ(ReadFile(moved + "/made.txt"), content);
  files::HeldFile opened;
  if (files::OpenInFolder(folder, "made.txt", files::Access::ReadWrite, opened)) {
    EXPECT_TRUE(files::ReadWhole(opened, text, 100) && text == content);
    opened.Close();
  }
  files::RemoveInFolder(folder, "old.txt");
  if (files::RenameInFolder(folder, "made.txt", "renamed.txt")) {
    EXPECT_EQ(ReadFile(moved + "/renamed.txt"), content);
  } else {
    EXPECT_EQ(ReadFile(moved + "/made.txt"), content) << "a refused rename lost the file";
  }
  files::HeldFolder work;
  std::string workName;
  if (files::MakeWorkFolder(folder, work, workName)) {
    EXPECT_TRUE(std::filesystem::is_directory(moved + "/" + workName));
    files::RemoveWorkFolder(folder, workName, work);
  }
  folder.Close();
  // The folder now at the path holds what it was given, and nothing more.
  EXPECT_EQ(ReadFile(roms + "/game.bin"), "decoy");
  EXPECT_EQ(ReadFile(roms + "/old.txt"), "decoy's");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(roms), {}), 2);
  EXPECT_EQ(ReadFile(moved + "/game.bin"), "held");
}

// Every copy, the safety copy, the restore, the backup and the log hold the
// bytes exactly: nothing goes through a text-mode stream.
TEST(WindowsFileServices, BinaryEverywhere) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kTextTraps);
  {
    files::HeldFolder folder;
    files::HeldFile original, copy;
    ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
    ASSERT_TRUE(files::OpenInFolder(folder, "game.smc", files::Access::Read, original));
    ASSERT_TRUE(files::CreateInFolder(folder, "game.smc.tmp", 0600, copy));
    ASSERT_TRUE(files::CopyContents(original, copy));
  }
  EXPECT_TRUE(ReadFile(dir / "game.smc.tmp") == kTextTraps);
  WriteFile(dir / "to", "longer than the source, to be cut: 0123456789");
  {
    files::HeldFolder folder;
    files::HeldFile from, to;
    ASSERT_TRUE(files::OpenFolder(dir.path(), folder));
    ASSERT_TRUE(files::OpenInFolder(folder, "game.smc.tmp", files::Access::Read, from));
    ASSERT_TRUE(files::OpenInFolder(folder, "to", files::Access::ReadWrite, to));
    ASSERT_TRUE(files::CopyContents(from, to));
  }
  EXPECT_TRUE(ReadFile(dir / "to") == kTextTraps);

  WriteFile(dir / "hack.ips", IpsBuilder().Plain(3, "\r\n\n").Build());
  ASSERT_EQ(Apply(dir / "game.smc", dir / "hack.ips", 0x0101), prOk);
  EXPECT_TRUE(ReadFile(dir / "GAME.SMC.BAK") == kTextTraps);
  EXPECT_TRUE(ReadFile(dir / "game.smc") == ApplyModel(kTextTraps, IpsBuilder().Plain(3, "\r\n\n").Build()));
  const Bytes log = ReadFile(dir / "GAME.SMC.LOG.TXT");
  EXPECT_EQ(log.find("\r\r\n"), Bytes::npos) << "no line end doubled by a text stream";
}

}  // namespace
