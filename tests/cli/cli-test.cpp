// varnel-cli as a user's script sees it, on every platform: the built program is
// started in a private folder, and its exit status, both output streams and the
// files it leaves are checked. What needs POSIX machinery (limits and rights set
// in the child, a pseudo-terminal) is in cli-posix-test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace clicases;

namespace {

TEST(CliPatch, PlainAndZipTargetsWithPlainAndZipPatches) {
  struct Case {
    const char* name;
    const char* target;  // ends in .zip in any case: the ROM is the archive's first entry
    const char* patch;   // ends in .zip in any case: the patch is the archive's .ips entry
  };
  const Case cases[] = {
      {"plain onto plain", "game.smc", "hack.ips"},
      {"zip patch onto plain", "game.smc", "hack.zip"},
      {"plain patch into zip", "game.zip", "hack.ips"},
      {"zip into zip, upper-case names", "GAME.ZIP", "Hack.Zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / c.target;
    const bool zipTarget = std::string(c.target).ends_with("ZIP") || std::string(c.target).ends_with("zip");
    const bool zipPatch = std::string(c.patch) != "hack.ips";
    if (zipTarget) {
      WriteZip(target, {{"Game.smc", kRom}, {"readme.txt", "keep me", 0}});
    } else {
      WriteFile(target, kRom);
    }
    if (zipPatch) {
      WriteZip(dir / c.patch, {{"notes.txt", "not the patch"}, {"HACK.IPS", kPatch}});
    } else {
      WriteFile(dir / c.patch, kPatch);
    }
    const auto before = dir.Names();

    Outcome run = RunCli(dir, {target, dir / c.patch});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kSuccess);
    EXPECT_EQ(run.err, "");
    // No safety copy, backup, log or work folder is left behind.
    EXPECT_EQ(dir.Names(), before);
    if (zipTarget) {
      auto entries = ReadZip(target);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].name, "Game.smc");
      EXPECT_EQ(entries[0].data, ApplyModel(kRom, kPatch));
      EXPECT_EQ(entries[1].data, "keep me");
    } else {
      EXPECT_EQ(ReadFile(target), ApplyModel(kRom, kPatch));
    }
  }
}

TEST(CliPatch, BackupAndLogOptionsInAnyPosition) {
  TempFolder dir;
  WriteFile(dir / "game.smc", kRom);
  WriteFile(dir / "hack.ips", kPatch);

  Outcome run = RunCli(dir, {dir / "game.smc", "--log", dir / "hack.ips", "--backup"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(ReadFile(dir / "game.smc"), ApplyModel(kRom, kPatch));
  EXPECT_EQ(ReadFile(dir / "game.smc.BAK"), kRom);
  EXPECT_NE(ReadFile(dir / "game.smc.LOG.TXT"), "");
  // The names as the folder lists them, letter case and all: on Windows they come
  // from the upper-cased path (its file system finds them under any case, so only
  // the listing tells); elsewhere from the path as typed.
#ifdef _WIN32
  const std::vector<std::string> made = {"GAME.SMC.BAK", "GAME.SMC.LOG.TXT", "game.smc", "hack.ips"};
#else
  const std::vector<std::string> made = {"game.smc", "game.smc.BAK", "game.smc.LOG.TXT", "hack.ips"};
#endif
  EXPECT_EQ(dir.Names(), made);
}

TEST(CliPatch, DoubleDashEndsOptions) {
  TempFolder dir;
  WriteFile(dir / "-game.smc", kRom);
  WriteFile(dir / "--backup", kPatch);

  // Relative names, resolved in the program's working folder.
  Outcome run = RunCli(dir, {"--quiet", "--", "-game.smc", "--backup"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(ReadFile(dir / "-game.smc"), ApplyModel(kRom, kPatch));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"--backup", "-game.smc"}));
}

TEST(CliPatch, EngineFailuresExitWithTheirResultCode) {
  struct Case {
    const char* name;
    PatchResult code;
    bool backup;
    std::function<void(const TempFolder&)> prepare;  // leaves game.smc or game.zip and hack.ips
    std::string cause = "";                          // the last line: file and cause, after the folder
  };
  const Case cases[] = {
      // The patch does not begin with "PATCH".
      {"patch without header", prBadPatch, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", "PATCX" + kPatch.substr(5));
       }},
      // The patch ends in the middle of a record, after one record was applied.
      {"patch cut short", prBadPatch, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", kPatch.substr(0, 5 + 5 + 6 + 3));
       }},
      // A later entry of the target archive has a destroyed local header, so it
      // cannot be carried over into the rewritten archive.
      {"damaged later entry", prZipFailed, false,
       [](const TempFolder& dir) {
         WriteZip(dir / "game.zip", {{"Game.smc", kRom}, {"readme.txt", "keep me", 0}});
         Bytes archive = ReadFile(dir / "game.zip");
         const size_t second = archive.find("PK\x03\x04", 4);
         ASSERT_NE(second, Bytes::npos);
         archive.replace(second, 4, "XXXX");
         WriteFile(dir / "game.zip", archive);
         WriteFile(dir / "hack.ips", kPatch);
       },
       "/game.zip: entry 'readme.txt' has a damaged local header\n"},
      // Named like an archive but is plain text.
      {"target archive is no archive", prBadTarget, false,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.zip", "just some text, not a ZIP archive");
         WriteFile(dir / "hack.ips", kPatch);
       },
       "/game.zip: the file is not a ZIP archive, or its directory cannot be read\n"},
      // The backup's name is taken by a folder that cannot be replaced.
      {"backup name is a folder", prBackupFailed, true,
       [](const TempFolder& dir) {
         WriteFile(dir / "game.smc", kRom);
         WriteFile(dir / "hack.ips", kPatch);
         ASSERT_TRUE(std::filesystem::create_directory(dir / "game.smc.BAK"));
         WriteFile(dir / "game.smc.BAK/keep", "x");
       },
       "/game.smc.BAK: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    c.prepare(dir);
    const std::string target = dir / (dir.Names()[0] == "game.zip" ? "game.zip" : "game.smc");
    const Bytes original = ReadFile(target);
    const auto before = dir.Names();

    std::vector<std::string> args = {target, dir / "hack.ips"};
    if (c.backup) args.insert(args.begin(), "--backup");
    Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(PatchResultMessage(c.code)) + "\n" + (c.cause.empty() ? "" : dir.path() + c.cause));
    EXPECT_EQ(ReadFile(target), original);
    EXPECT_EQ(dir.Names(), before);
  }
}

TEST(CliPatch, MissingFilesExit66) {
  struct Case {
    const char* name;
    std::string target, patch;  // names in the folder, which holds game.smc, hack.ips and a folder "roms"
    std::string cause = "";     // a last line naming what is there but is no file
  };
  const Case cases[] = {
      {"target missing", "gone.smc", "hack.ips"},
      {"patch missing", "game.smc", "gone.ips"},
      {"target is a folder", "roms", "hack.ips", "roms: Not a regular file\n"},
      {"patch is a folder", "game.smc", "roms", "roms: Not a regular file\n"},
      {"empty target name", "", "hack.ips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.smc", kRom);
    WriteFile(dir / "hack.ips", kPatch);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "roms"));

    Outcome run = RunCli(dir, {c.target, c.patch});

    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kMissingFileMessage) + "\n" + c.cause);
    EXPECT_EQ(ReadFile(dir / "game.smc"), kRom);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips", "roms"}));
  }
}

TEST(CliArguments, UsageErrorsExit64) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "T" and "P" stand for the target and patch paths
    std::string problem;            // first line of standard error after "varnel-cli: "
  };
  const Case cases[] = {
      {"nothing given", {}, "TARGET and PATCH are missing"},
      {"patch not given", {"T"}, "PATCH is missing"},
      {"options but no files", {"--backup", "--log"}, "TARGET and PATCH are missing"},
      {"unknown option", {"--bogus", "T", "P"}, "unknown option '--bogus'"},
      // There are no short forms of the options.
      {"short option", {"-b", "T", "P"}, "unknown option '-b'"},
      // Options take no values.
      {"option with a value", {"--backup=yes", "T", "P"}, "unknown option '--backup=yes'"},
      // --help and --version stand alone.
      {"help with files", {"--help", "T", "P"}, "--help takes no other arguments"},
      {"version with an option", {"--quiet", "--version"}, "--version takes no other arguments"},
      // After "--" even "--quiet" is a file name: the target, with no patch.
      {"options ended early", {"--", "--quiet"}, "PATCH is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.smc", kRom);
    WriteFile(dir / "hack.ips", kPatch);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(arg == "T" ? dir / "game.smc" : arg == "P" ? dir / "hack.ips" : arg);

    Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "varnel-cli: " + c.problem +
                           "\n"
                           "Usage: varnel-cli [--backup] [--log] [--quiet] [--ignore-checksum] [--all-entries]\n"
                           "                  TARGET PATCH [PATCH...]\n"
                           "       varnel-cli --info PATCH [TARGET]\n"
                           "       varnel-cli --info TARGET PATCH [PATCH...]\n"
                           "       varnel-cli --help | --version\n"
                           "Try 'varnel-cli --help' for more.\n");
    EXPECT_EQ(ReadFile(dir / "game.smc"), kRom);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
  }
}

TEST(CliArguments, VersionAndHelp) {
  TempFolder dir;
  Outcome version = RunCli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Varnel 2.0 (2.0.0.234)\n");
  EXPECT_EQ(version.err, "");

  Outcome help = RunCli(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with(
      "Usage: varnel-cli [--backup] [--log] [--quiet] [--ignore-checksum] [--all-entries]\n"
      "                  TARGET PATCH [PATCH...]\n"
      "       varnel-cli --info PATCH [TARGET]\n"
      "       varnel-cli --info TARGET PATCH [PATCH...]\n"));
  // Every exit status a script may see is listed, and every format.
  for (const char* status : {"\n  0    ", "\n  1-6  ", "\n  7    ", "\n  8    ", "\n  9    ", "\n  64   ", "\n  66   ",
                             "\n  73   ", "\n  74   ", "IPS,\nIPS32, BPS, UPS, PPF (1.0, 2.0, 3.0) or VCDIFF (xdelta)"}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
}

// A BPS patch that turns "abcdefgh" into "abXYefgh": SourceRead 2 (84), TargetRead
// "XY" (85), SourceRead 4 (8C).
const Bytes kBase = "abcdefgh";
const Bytes kBps = WithChecksums("BPS1" + PatchNumber(8) + PatchNumber(8) + PatchNumber(0) + "\x84\x85XY\x8C", kBase,
                                 "abXYefgh");

std::string CrcText(const Bytes& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", Crc32(bytes));
  return text;
}

TEST(CliFormats, BpsCheckedBeforeAndAfter) {
  const struct {
    const char* name;
    Bytes target;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string err;  // a part of it
    Bytes after;
  } cases[] = {
      {"right base", kBase, {}, 0, kSuccess + "The result was verified: CRC32 " + CrcText("abXYefgh") + ".\n", "",
       "abXYefgh"},
      {"wrong base", "ABCDEFGH", {"--backup", "--log"}, prWrongBase, "",
       std::string(PatchResultMessage(prWrongBase)) + "\n", "ABCDEFGH"},
      {"already patched", "abXYefgh", {"--backup", "--log"}, prAlreadyPatched, "",
       std::string(PatchResultMessage(prAlreadyPatched)) + "\n", "abXYefgh"},
      {"wrong base applied on purpose", "ABCDEFGH", {"--ignore-checksum"}, 0, kSuccess, "", "ABXYEFGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.smc", c.target);
    WriteFile(dir / "hack.bin", kBps);  // told by its content, not its name
    std::vector<std::string> args = c.options;
    args.push_back(dir / "game.smc");
    args.push_back(dir / "hack.bin");
    const Outcome run = RunCli(dir, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "game.smc"), c.after);
    // Nothing left beside the files: no safety copy, and a refused run makes no
    // backup or log.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"game.smc", "hack.bin"}));
  }
}

// A folder over 300 characters deep, past Windows' MAX_PATH (260), where Windows
// reaches a file only through the long form of its path ("\\?\C:\..."): the
// target, the patch and every name a run makes beside the target (backup, log,
// safety copy, a ZIP target's work folder) lie that deep. POSIX takes such paths
// as they are. The paths are given as a user may type them: absolute with mixed
// separators, relative to the working folder, or through "." and "..", which the
// long form does not take.
TEST(CliPaths, FilesInAFolderDeeperThanMaxPath) {
  enum Form { kAbsolute, kRelative, kDotted };
  const Bytes zipped = "unzipped";
  const struct {
    const char* name;
    const char* target;  // the ROM is a .ZIP target's first entry
    const char* patch;   // a .ZIP patch holds the IPS patch
    Form form;
    Bytes targetBytes;
    Bytes patchBytes;
    std::vector<std::string> options;
    std::string out;
    Bytes after;
    std::vector<std::string> made;  // beside the target and the patch
  } cases[] = {
      {"plain target with backup and log", "GAME.SMC", "HACK.IPS", kAbsolute, kRom, kPatch, {"--backup", "--log"},
       kSuccess, ApplyModel(kRom, kPatch), {"GAME.SMC.BAK", "GAME.SMC.LOG.TXT"}},
      {"zip target", "GAME.ZIP", "HACK.IPS", kAbsolute, kRom, kPatch, {}, kSuccess, ApplyModel(kRom, kPatch), {}},
      {"zip patch, relative paths", "GAME.SMC", "HACK.ZIP", kRelative, kRom, kPatch, {}, kSuccess,
       ApplyModel(kRom, kPatch), {}},
      {"checked format with backup, paths through . and ..", "GAME.SMC", "HACK.BPS", kDotted, kBase, kBps,
       {"--backup"}, kSuccess + "The result was verified: CRC32 " + CrcText("abXYefgh") + ".\n", "abXYefgh",
       {"GAME.SMC.BAK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::vector<std::string> folders;
    for (char letter : {'a', 'b', 'c', 'd', 'e'}) folders.push_back(std::string(60, letter));
    const std::string deep = dir.MakeFolders(folders);
    ASSERT_GT(deep.size(), 300u);
    const std::string target = deep + "/" + c.target, patch = deep + "/" + c.patch;
    const bool zipTarget = std::string(c.target).ends_with(".ZIP");
    if (zipTarget) {
      WriteZip(target, {{"Game.smc", c.targetBytes}, {"readme.txt", zipped, 0}});
    } else {
      WriteFile(target, c.targetBytes);
    }
    if (std::string(c.patch).ends_with(".ZIP")) {
      WriteZip(patch, {{"HACK.IPS", c.patchBytes}});
    } else {
      WriteFile(patch, c.patchBytes);
    }
    std::vector<std::string> args = c.options;
    for (const std::string& path : {target, patch}) {
      const std::string name = path.substr(deep.size() + 1);
      switch (c.form) {
        case kAbsolute: args.push_back(path); break;
        // The program runs in `dir`.
        case kRelative: args.push_back(path.substr(dir.path().size() + 1)); break;
        case kDotted: args.push_back(deep + "/./../" + folders.back() + "/." + "/" + name); break;
      }
    }

    const Outcome run = RunCli(dir, args);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    if (zipTarget) {
      const auto entries = ReadZip(target);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].data, c.after);
      EXPECT_EQ(entries[1].data, zipped);
    } else {
      EXPECT_EQ(ReadFile(target), c.after);
    }
    // Nothing else is left: no safety copy, no work folder.
    std::vector<std::string> expected = c.made;
    expected.push_back(c.target);
    expected.push_back(c.patch);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(deep), expected);
    for (const std::string& name : c.made) {
      if (name.ends_with(".BAK")) {
        EXPECT_EQ(ReadFile(deep + "/" + name), c.targetBytes);
      } else {
        EXPECT_NE(ReadFile(deep + "/" + name), "") << "the log";
      }
    }
  }
}

TEST(CliFormats, InfoTellsWhatThePatchExpectsAndChangesNothing) {
  const std::string made = "Format: BPS\nMade for: 8 bytes, CRC32 " + CrcText(kBase) + "\nMakes: 8 bytes, CRC32 " +
                           CrcText("abXYefgh") + "\n";
  const struct {
    const char* name;
    Bytes target;  // empty: no target given
    int status;
    std::string out;
  } cases[] = {
      {"patch alone", "", 0, made},
      {"right base", kBase, 0, made + "File: 8 bytes, CRC32 " + CrcText(kBase) + "\nThe file is the one the patch was made for.\n"},
      {"already patched", "abXYefgh", prAlreadyPatched,
       made + "File: 8 bytes, CRC32 " + CrcText("abXYefgh") + "\nThe file is already patched.\n"},
      {"wrong base", "abcdefghi", prWrongBase,
       made + "File: 9 bytes, CRC32 " + CrcText("abcdefghi") + "\nThe file is not the one the patch was made for.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "hack.bps", kBps);
    std::vector<std::string> args = {"--info", dir / "hack.bps"};
    if (!c.target.empty()) {
      WriteFile(dir / "game.smc", c.target);
      args.push_back(dir / "game.smc");
    }
    const Outcome run = RunCli(dir, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    if (!c.target.empty()) {
      EXPECT_EQ(ReadFile(dir / "game.smc"), c.target);
    }
  }
  TempFolder dir;
  WriteFile(dir / "hack.ips", kPatch);
  const Outcome ips = RunCli(dir, {"--info", dir / "hack.ips"});
  EXPECT_EQ(ips.status, 0);
  EXPECT_EQ(ips.out, "Format: IPS\nThe format carries no sizes or checksums.\n");
  WriteFile(dir / "bad.bps", kBps.substr(0, kBps.size() - 1));
  const Outcome bad = RunCli(dir, {"--info", dir / "bad.bps"});
  EXPECT_EQ(bad.status, prBadPatch);
  EXPECT_NE(bad.err.find("The file is not a valid patch.\n"), std::string::npos) << bad.err;
  // VCDIFF: one window over bytes 2..9 of the file (segment 8 at 2), COPY 8 from
  // it (code 0x18, address 0), then ADD "XYZ" (code 0x04): 11 bytes.
  const Bytes vcdiff = Bytes("\xD6\xC3\xC4\x00\x00" "\x01\x08\x02" "\x0B" "\x0B\x00\x03\x02\x01" "XYZ" "\x18\x04" "\x00",
                             20);
  WriteFile(dir / "hack.xdelta", vcdiff);
  const Outcome xdelta = RunCli(dir, {"--info", dir / "hack.xdelta"});
  EXPECT_EQ(xdelta.status, 0) << xdelta.err;
  EXPECT_EQ(xdelta.out, "Format: VCDIFF\nReads: 10 bytes of the file\nMakes: 11 bytes\nThe format carries no checksum of "
                        "the whole file; each window is checked by its Adler-32.\n");
  WriteFile(dir / "bad.xdelta", vcdiff.substr(0, vcdiff.size() - 1));
  const Outcome badXdelta = RunCli(dir, {"--info", dir / "bad.xdelta"});
  EXPECT_EQ(badXdelta.status, prBadPatch);
  EXPECT_NE(badXdelta.err.find("the patch ends inside a window's addresses"), std::string::npos) << badXdelta.err;
}

// A console image after a 512-byte copier header: --info tells the header, a
// run patches the image after it and says the header was kept.
TEST(CliFormats, CopierHeaderToldByInfoAndKeptByARun) {
  Bytes image(32 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 5 % 241);
  const Bytes header(512, '\x01');
  Bytes patched = image;
  patched.replace(0, 2, "XY");
  // TargetRead "XY", then SourceRead the rest: ((length - 1) << 2 | action).
  const Bytes bps = WithChecksums("BPS1" + PatchNumber(image.size()) + PatchNumber(image.size()) + PatchNumber(0) +
                                      PatchNumber(1 << 2 | 1) + "XY" + PatchNumber((image.size() - 3) << 2),
                                  image, patched);
  const std::string made = "Format: BPS\nMade for: 32768 bytes, CRC32 " + CrcText(image) +
                           "\nMakes: 32768 bytes, CRC32 " + CrcText(patched) + "\n";
  TempFolder dir;
  WriteFile(dir / "hack.bps", bps);
  WriteFile(dir / "game.sfc", header + image);
  const Outcome before = RunCli(dir, {"--info", dir / "hack.bps", dir / "game.sfc"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, made + "File: 33280 bytes, CRC32 " + CrcText(header + image) +
                            "\nThe file is the one the patch was made for, after a 512-byte copier header.\n");
  const Outcome run = RunCli(dir, {dir / "game.sfc", dir / "hack.bps"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kSuccess + "The 512-byte copier header was kept.\nThe result was verified: CRC32 " +
                         CrcText(patched) + ".\n");
  EXPECT_EQ(ReadFile(dir / "game.sfc"), header + patched);
  const Outcome after = RunCli(dir, {"--info", dir / "hack.bps", dir / "game.sfc"});
  EXPECT_EQ(after.status, prAlreadyPatched);
  EXPECT_EQ(after.out, made + "File: 33280 bytes, CRC32 " + CrcText(header + patched) +
                           "\nThe file is already patched, after a 512-byte copier header.\n");
}

// PPF: --info shows the description and what the block check says of a file;
// a run on another file is refused before anything changes, exit status 7.
TEST(CliFormats, PpfDescribedAndItsBlockCheckHeld) {
  Bytes image(0x9800, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 5 % 241);
  // "PPF30", encoding 2, the description, BIN image, block check on, no undo data,
  // the unused byte, the 1024 bytes at 0x9320, then "XY" at 0x10.
  const Bytes ppf = "PPF30" + Bytes(1, '\2') + "CLI fix" + Bytes(43, ' ') + Bytes("\x00\x01\x00\x00", 4) +
                    image.substr(0x9320, 1024) + Bytes("\x10\x00\x00\x00\x00\x00\x00\x00\x02XY", 11);
  Bytes other = image;
  other[0x9400] = '!';
  const std::string details = "Format: PPF3\nPPF3 patch: \"CLI fix\", BIN image, block check at 0x9320\n";
  TempFolder dir;
  WriteFile(dir / "hack.ppf", ppf);
  WriteFile(dir / "game.bin", image);
  WriteFile(dir / "other.bin", other);
  const Outcome alone = RunCli(dir, {"--info", dir / "hack.ppf"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, details);
  const Outcome right = RunCli(dir, {"--info", dir / "hack.ppf", dir / "game.bin"});
  EXPECT_EQ(right.status, 0);
  EXPECT_EQ(right.out, details + "The file passes the patch's block check.\n");
  const Outcome wrong = RunCli(dir, {"--info", dir / "hack.ppf", dir / "other.bin"});
  EXPECT_EQ(wrong.status, prWrongBase);
  EXPECT_EQ(wrong.out, details + "The file is not the one the patch was made for: the 1024 bytes at 0x9320 are not "
                                 "the ones the patch was made for (first at 0x9400).\n");
  const Outcome refused = RunCli(dir, {dir / "other.bin", dir / "hack.ppf"});
  EXPECT_EQ(refused.status, prWrongBase);
  EXPECT_NE(refused.err.find("(first at 0x9400)"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(dir / "other.bin"), other);
  const Outcome run = RunCli(dir, {dir / "game.bin", dir / "hack.ppf"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(ReadFile(dir / "game.bin"), image.replace(0x10, 2, "XY"));
}

}  // namespace
