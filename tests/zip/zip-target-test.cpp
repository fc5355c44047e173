// A target inside a ZIP archive. The new archive is read back from its raw
// headers: the patched entry as it must be written, the other entries carried over
// unchanged. Then the backup, the progress events, entry names that are refused,
// damaged archives, and failures at every stage of the run, each of which must
// leave the archive byte for byte as it was and nothing of the run behind. What
// needs links, owners, permission bits, limits or locks held by another process is
// in zip-target-posix-test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sys/stat.h>  // mkfifo

#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipForge.h"
#include "ZipTargetScene.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace fs = std::filesystem;

namespace {

// General-purpose flag of a deflated entry written at level 9: "maximum" (bit 1).
constexpr uint32_t kLevel9Flag = 2;

// ---------------------------------------------------------------------------
// The patched entry.

struct EntryCase {
  const char* why;
  ZipEntry first;
  Bytes patch;
};

TEST(ZipTargetEntry, PatchedEntryNameContentMethodDateExtras) {
  const Bytes small = IpsBuilder().Plain(2, "XYZ").Run(20, 4, '!').Build();
  // Records on both sides of the 32 KiB copy buffer's edges.
  const Bytes spread =
      IpsBuilder().Plain(0, "S").Plain(32767, "ab").Run(65535, 3, 0).Plain(199990, "0123456789").Build();
  const EntryCase cases[] = {
      {"deflated, with date, comment and extra field",
       {"game.bin", Numbered(100), 8, 6, 0x5A6B1234, "entry comment", Bytes("\x99\x99\x04\x00" "abcd", 8)}, small},
      {"stored entry comes back deflated", {"game.bin", Numbered(100), 0}, small},
      {"level 1 entry comes back at level 9", {"game.bin", Numbered(100), 8, 1}, small},
      {"name in mixed case kept as stored", {"Game.Bin", Numbered(100)}, small},
      {"name with folder parts", {"roms/sub/game.bin", Numbered(100)}, small},
      {"name with spaces and a byte above 127", {"my game \xE9.bin", Numbered(100)}, small},
      {"name with dots inside its parts", {"a..b/./c...bin", Numbered(100)}, small},
      {"255-byte name", {std::string(251, 'n') + ".bin", Numbered(100)}, small},
      {"named like the archive itself", {"game.zip", Numbered(100)}, small},
      {"empty entry gains the record's bytes", {"game.bin", ""}, small},
      {"a record past the end enlarges the entry", {"game.bin", Numbered(100)},
       IpsBuilder().Plain(110, "tail").Build()},
      {"large entry, many copy buffers", {"game.bin", NoiseBytes(200000, 11)}, spread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    WriteZip(s.archive, {c.first, {"notes.txt", "some notes", 0, 0, 0x4B2A6C31, "a comment"}}, "old comment");
    WriteFile(s.patch, c.patch);
    // A Unix file of mode 0754, as Info-ZIP records it.
    SetField(s.archive, 0, ZipField::ExternalAttributes, 0x81EC0000);
    const Bytes before = ReadFile(s.archive);
    const StoredFacts old = Facts(before, 0);
    const auto listing = s.Listing();
    const size_t descriptors = OpenDescriptorCount();

    ASSERT_EQ(Apply(s.archive, s.patch), prOk);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    const Bytes after = ReadFile(s.archive);
    ASSERT_EQ(Layout(after).size(), 2u);
    const StoredFacts f = Facts(after, 0);
    EXPECT_EQ(f.name, c.first.name);
    EXPECT_EQ(f.method, 8u);
    EXPECT_EQ(f.flag, kLevel9Flag);
    EXPECT_EQ(f.dosDate, old.dosDate);
    // The writer itself sets bit 0 ("text") when zlib judged the data to be text.
    EXPECT_EQ(f.internalAttributes & ~1u, 0u);
    EXPECT_EQ(f.externalAttributes, 0x81EC0000u);
    // Extra fields (Unix times and owner, NTFS times) stay in both headers.
    EXPECT_EQ(f.centralExtra, old.centralExtra);
    EXPECT_EQ(f.localExtra, old.localExtra);
    EXPECT_EQ(f.comment, old.comment);
    const auto entries = ReadZip(s.archive);  // inflates and checks the CRC
    EXPECT_TRUE(entries[0].data == ApplyModel(c.first.data, c.patch)) << "entry content differs";
    EXPECT_EQ(ReadZipComment(s.archive), "old comment");
    EXPECT_EQ(Facts(after, 1), Facts(before, 1));
    EXPECT_EQ(s.Listing(), listing);
  }
}

// The archive comment survives whole, also a long one; an archive without one
// gets none.
TEST(ZipTargetEntry, ArchiveCommentKept) {
  for (const std::string& comment : {std::string(), std::string("a comment"), std::string(60000, 'c')}) {
    SCOPED_TRACE("comment of " + std::to_string(comment.size()) + " bytes");
    Scene s;
    WriteZip(s.archive, {{"game.bin", "abc"}}, comment);
    WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
    ASSERT_EQ(Apply(s.archive, s.patch), prOk);
    const Bytes after = ReadFile(s.archive);
    ASSERT_GE(after.size(), 22 + comment.size());
    EXPECT_EQ(after.substr(after.size() - 22 - comment.size(), 4), "PK\x05\x06");
    EXPECT_EQ(after.substr(after.size() - comment.size()), comment);
  }
}

// Folders hold nothing to patch: the first entry that is a file is patched and
// written first, every other entry (the folders before it included) follows in
// its old order. An archive of folders alone is refused, with the reason.
TEST(ZipTargetEntry, FolderEntriesSkippedAndCarriedOver) {
  Scene s;
  WriteZip(s.archive, {{"roms/", "", 0}, {"roms\\sub\\", "", 0}, {"roms/game.bin", Numbered(300)},
                       {"docs/", "", 0}, {"notes.txt", "notes"}});
  const Bytes patch = IpsBuilder().Plain(3, "patched").Build();
  WriteFile(s.patch, patch);
  const Bytes before = ReadFile(s.archive);
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  const Bytes after = ReadFile(s.archive);
  ASSERT_EQ(Layout(after).size(), 5u);
  EXPECT_EQ(Facts(after, 0).name, "roms/game.bin");
  EXPECT_EQ(ReadZip(s.archive)[0].data, ApplyModel(Numbered(300), patch));
  const size_t oldIndex[] = {0, 0, 1, 3, 4};
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(Facts(after, i), Facts(before, oldIndex[i])) << "entry " << i;

  Scene folders;
  WriteZip(folders.archive, {{"roms/", "", 0}, {"roms/sub/", "", 0}});
  WriteFile(folders.patch, patch);
  const Untouched untouched{folders};
  EXPECT_EQ(Apply(folders.archive, folders.patch), prBadTarget);
  EXPECT_STREQ(PatchFailureCause(), "the archive holds only folders");
  untouched.Check();
}

// ---------------------------------------------------------------------------
// The other entries.

TEST(ZipTargetEntry, OtherEntriesCarriedOverRawInOrder) {
  Scene s;
  WriteZip(s.archive,
           {
               {"game.bin", Numbered(5000)},
               {"readme.txt", "read me first", 0, 0, 0x4B2A6C31, "entry comment",
                Bytes("\x55\x54\x05\x00\x01\x12\x34\x56\x78", 9)},
               {"docs/", "", 0},
               {"docs/manual.txt", Numbered(30000), 8, 1, 0x3C210000},
               {"save.srm", NoiseBytes(50000, 4), 8, 9, 0x58D16E3A},
               {"attributes.bin", "mode bits", 8, 6, 0x51010101},
               {"bad-crc.bin", "carried as it is", 0},
               {"secret.bin", "looks encrypted", 0},
               {std::string(65535, 'L'), "the longest name a header holds"},
               {"empty.txt", ""},
           },
           "old comment");
  // Attributes and damage that only header bytes can express.
  SetField(s.archive, 5, ZipField::InternalAttributes, 1);
  SetField(s.archive, 5, ZipField::ExternalAttributes, 0x81A40000);  // a Unix file, mode 0644
  SetField(s.archive, 6, ZipField::Crc, 0x12345678);
  SetField(s.archive, 7, ZipField::Flag, 1);
  WriteFile(s.patch, IpsBuilder().Plain(0, "patched").Build());
  const Bytes before = ReadFile(s.archive);

  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  const Bytes after = ReadFile(s.archive);
  ASSERT_EQ(Layout(after).size(), 10u);
  EXPECT_EQ(Facts(after, 0).name, "game.bin");
  for (size_t i = 1; i < 10; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(Facts(after, i), Facts(before, i));
  }
}

// Archives from other tools: Info-ZIP keeps longer extra fields in the local
// header than in the central record, and streaming archivers put CRC and sizes in
// a data descriptor after the data (flag bit 3). The local extra field survives;
// a carried-over entry may lose its descriptor, never its data.
TEST(ZipTargetEntry, EntriesFromOtherArchiversCarriedOver) {
  Scene s;
  const Bytes localUt("UT\x0d\x00\x07\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc", 17);
  const Bytes centralUt("UT\x05\x00\x07\x11\x22\x33\x44", 9);
  const std::vector<forge::Entry> entries = {
      {.name = "game.bin", .content = Numbered(3000), .descriptor = true, .localExtra = localUt, .centralExtra = centralUt},
      {.name = "extras.txt", .content = Numbered(2000), .localExtra = localUt, .centralExtra = centralUt},
      {.name = "streamed.bin", .content = NoiseBytes(4000, 41), .descriptor = true},
      {.name = "streamed-stored.bin", .content = Numbered(500), .method = 0, .descriptor = true},
  };
  WriteFile(s.archive, forge::Build(entries));
  ASSERT_EQ(ReadZip(s.archive).size(), 4u);  // the fixture itself is sound
  const Bytes patch = IpsBuilder().Plain(7, "patched").Build();
  WriteFile(s.patch, patch);
  const Bytes before = ReadFile(s.archive);

  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  const Bytes after = ReadFile(s.archive);
  EXPECT_EQ(Facts(after, 1), Facts(before, 1));
  for (size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(entries[i].name);
    StoredFacts old = Facts(before, i), now = Facts(after, i);
    old.flag &= ~8u;
    now.flag &= ~8u;
    EXPECT_EQ(now, old);
  }
  const auto read = ReadZip(s.archive);  // inflates every entry and checks its CRC
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].data, ApplyModel(entries[0].content, patch));
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(read[i].data == entries[i].content) << entries[i].name;
}

// Entries written with ZIP64 fields although they are small: the first is
// patched, the others keep their data, CRC, sizes, name and date (the writer adds
// ZIP64 fields again only where an entry needs them).
TEST(ZipTargetEntry, EntriesWithZip64FieldsCarriedOver) {
  Scene s;
  const std::vector<ZipEntry> entries = {
      {"game.bin", Numbered(3000)}, {"save.srm", NoiseBytes(3000, 51)}, {"notes.txt", "notes", 0}};
  WriteZip64(s.archive, entries);
  const Bytes patch = IpsBuilder().Plain(7, "patched").Build();
  WriteFile(s.patch, patch);
  const Bytes before = ReadFile(s.archive);
  ASSERT_EQ(Facts(before, 1).localExtra.substr(0, 2), Bytes("\x01\x00", 2)) << "the fixture has no ZIP64 block";
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  const auto read = ReadZip(s.archive);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].data, ApplyModel(entries[0].data, patch));
  const Bytes after = ReadFile(s.archive);
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_TRUE(read[i].data == entries[i].data);
    const StoredFacts old = Facts(before, i), now = Facts(after, i);
    EXPECT_EQ(now.name, old.name);
    EXPECT_EQ(now.method, old.method);
    EXPECT_EQ(now.dosDate, old.dosDate);
    EXPECT_EQ(now.crc, old.crc);
    EXPECT_EQ(now.compressedSize, old.compressedSize);
    EXPECT_EQ(now.uncompressedSize, old.uncompressedSize);
    EXPECT_TRUE(now.data == old.data);
  }
}

// Small entries whose sizes and local-header offsets stand only in their ZIP64
// blocks (every 32-bit field 0xFFFFFFFF), as an archiver writes them for entries
// over 4 GiB or beyond 4 GiB: read as the target (patched first, the others carried
// over) and as the patch. A reader that misses the ZIP64 block looks for the
// local header at 0xFFFFFFFF.
TEST(ZipTargetEntry, ValuesOnlyInTheZip64BlockRead) {
  Scene s;
  const Bytes game = NoiseBytes(3000, 52), save = NoiseBytes(700, 53), notes = "notes, all of them";
  const Bytes patch = IpsBuilder().Plain(7, "patched").Plain(2990, "grown past the end").Build();
  WriteZip64Layout(s.archive, {{"game.bin", 0, game.size(), game, true},
                               {"save.srm", 5000, save.size(), save, true},
                               {"notes.txt", 7000, notes.size(), notes, true}});
  WriteFile(s.patch, patch);
  ASSERT_EQ(Apply(s.archive, s.patch), prOk) << PatchFailureCause();
  EXPECT_EQ(StoredEntries(s.archive), (std::vector<StoredEntry>{StoredOf("game.bin", ApplyModel(game, patch)),
                                                                StoredOf("save.srm", save),
                                                                StoredOf("notes.txt", notes)}));
  EXPECT_EQ(ReadZip(s.archive)[2].data, notes);

  const std::string patches = s.roms + "/patches.zip";
  WriteZip64Layout(patches, {{"notes.txt", 0, notes.size(), notes, true}, {"hack.ips", 300, patch.size(), patch, true}});
  const std::string plain = s.base + "/game.bin";
  WriteFile(plain, game);
  ASSERT_EQ(Apply(plain, patches), prOk) << PatchFailureCause();
  EXPECT_EQ(ReadFile(plain), ApplyModel(game, patch));
}

// Entries after the first are carried over raw where minizip can carry them
// (bzip2 included, which it cannot write itself); any other fails the re-encoding
// as it always did, but before a byte is written, with the entry and the reason.
TEST(ZipTargetEntry, EntriesOfOtherMethodsCarriedOverOrRefusedWithTheReason) {
  struct Case {
    uint32_t method, flag;
    const char* cause;  // null: carried over
  };
  const Case cases[] = {
      {12, 0, nullptr},
      {12, 1, nullptr},
      {14, 0, "entry 'packed.bin' uses LZMA compression"},
      {9, 0, "entry 'packed.bin' uses Deflate64 compression"},
      {99, 1, "entry 'packed.bin' is encrypted with AES or strong encryption"},
      {0, 9, nullptr},  // encrypted, checked against its time: written with its descriptor
      {93, 0, "entry 'packed.bin' uses Zstandard compression"},
      {77, 0, "entry 'packed.bin' uses method 77 compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", flag " + std::to_string(c.flag));
    Scene s;
    WriteZip(s.archive, {{"game.bin", Numbered(100)}, {"packed.bin", "data of another method, as far as anyone knows", 0}});
    SetField(s.archive, 1, ZipField::Method, c.method);
    SetField(s.archive, 1, ZipField::Flag, c.flag);
    WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
    const Untouched untouched{s};
    if (!c.cause) {
      ASSERT_EQ(Apply(s.archive, s.patch), prOk) << PatchFailureCause();
      EXPECT_EQ(Facts(ReadFile(s.archive), 1), Facts(untouched.archive, 1));
    } else {
      EXPECT_EQ(Apply(s.archive, s.patch), prZipFailed);
      EXPECT_STREQ(PatchFailureCause(), c.cause);
      untouched.Check();
    }
  }
}

// ---------------------------------------------------------------------------
// Backup, events, log.

TEST(ZipTargetRun, BackupIsTheOldArchiveByteForByte) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(70000)}, {"notes.txt", "notes"}}, "comment");
  WriteFile(s.patch, IpsBuilder().Plain(5, "patched").Build());
  // A longer backup from an earlier run must not leave a tail.
  WriteFile(s.archive + ".BAK", Bytes(200000, 'x'));
  const Bytes before = ReadFile(s.archive);
  ASSERT_EQ(Apply(s.archive, s.patch, 0x0001), prOk);
  EXPECT_TRUE(ReadFile(s.archive + ".BAK") == before) << "backup differs from the old archive";
  EXPECT_TRUE(ReadZip(s.archive)[0].data == ApplyModel(Numbered(70000), ReadFile(s.patch)));
}

TEST(ZipTargetRun, ClosingRaisedOnceRightAfterTheLastRecord) {
  const Bytes patch = IpsBuilder().Plain(1, "ab").Run(300, 7, 'q').Plain(9, "c").Build();
  for (int32_t options : {0x0000, 0x0001, 0x0101}) {
    SCOPED_TRACE("options " + std::to_string(options));
    Scene s;
    WriteZip(s.archive, {{"game.bin", Numbered(100)}, {"notes.txt", "notes"}});
    WriteFile(s.patch, patch);
    const Bytes before = ReadFile(s.archive);
    // At peClosing the records are all applied, but nothing has replaced the
    // archive yet, and the current folder holds no working file.
    bool archiveUntouchedAtClosing = false;
    bool cwdEmptyAtClosing = false;
    const int32_t result = ApplyWithHook(s.archive, s.patch, options, [&](const ProgressEventRecord& e) {
      if (e.kind != peClosing) return;
      archiveUntouchedAtClosing = ReadFile(s.archive) == before;
      cwdEmptyAtClosing = fs::is_empty(fs::current_path());
    });
    EXPECT_EQ(result, prOk);
    std::vector<ProgressEventRecord> expected = {{0, 0, 0, peOpening}};
    if (options & 0xFF) expected.push_back({0, 0, 0, peBackup});
    expected.push_back({1, 2, 0, peRecord});
    expected.push_back({300, 0, 1, peRecord});  // a run record is announced with size 0
    expected.push_back({9, 1, 2, peRecord});
    expected.push_back({0, 0, 0, peClosing});
    EXPECT_EQ(RecordedEvents(), expected);
    EXPECT_TRUE(archiveUntouchedAtClosing);
    EXPECT_TRUE(cwdEmptyAtClosing);
  }
}

// The entry is patched exactly like the same file outside an archive, with the
// same events (plus peClosing) and the same log, also when the patch is a ZIP.
TEST(ZipTargetRun, SameResultAsThePlainTarget) {
  const Bytes target = NoiseBytes(90000, 21);
  const Bytes patch = IpsBuilder()
                          .Plain(0, "HEAD")
                          .Run(40000, 30000, 'R')
                          .Run(5, 0, 'U')
                          .Plain(89990, NoiseBytes(30000, 22))
                          .Plain(100, "x")
                          .Build();

  Scene plain;
  WriteFile(plain.roms + "/game.bin", target);
  WriteFile(plain.patch, patch);
  ASSERT_EQ(Apply(plain.roms + "/game.bin", plain.patch, 0x0100), prOk);
  auto expectedEvents = RecordedEvents();
  expectedEvents.push_back({0, 0, 0, peClosing});

  for (bool zipPatch : {false, true}) {
    SCOPED_TRACE(zipPatch ? "ZIP patch" : "plain patch");
    Scene s;
    WriteZip(s.archive, {{"game.bin", target}});
    const std::string patchPath = zipPatch ? s.dir / "hack.zip" : s.patch;
    if (zipPatch) {
      WriteZip(patchPath, {{"readme.txt", "read me"}, {"hack.ips", patch}});
    } else {
      WriteFile(patchPath, patch);
    }
    ASSERT_EQ(Apply(s.archive, patchPath, 0x0100), prOk);
    EXPECT_TRUE(ReadZip(s.archive)[0].data == ReadFile(plain.roms + "/game.bin")) << "entry differs";
    EXPECT_EQ(RecordedEvents(), expectedEvents);
    EXPECT_EQ(ReadFile(s.archive + ".LOG.TXT"), ReadFile(plain.roms + "/game.bin.LOG.TXT"));
  }
}

// ---------------------------------------------------------------------------
// Entry names.

TEST(ZipTargetNames, UnsafeNamesRefusedOthersKept) {
  struct Case {
    std::string name;
    int32_t expected;
  };
  const Case cases[] = {
      // Refused: the name would leave the folder it is extracted to, names no
      // file, or does not fit the 256-byte name field with its terminator.
      {"", prBadTarget},
      {"/evil.bin", prBadTarget},
      {"\\evil.bin", prBadTarget},
      {"C:evil.bin", prBadTarget},
      {"c:\\evil.bin", prBadTarget},
      {"z:/evil.bin", prBadTarget},
      {"..", prBadTarget},
      {"../evil.bin", prBadTarget},
      {"..\\evil.bin", prBadTarget},
      {"roms/../../evil.bin", prBadTarget},
      {"roms\\..\\..\\evil.bin", prBadTarget},
      {"roms/..", prBadTarget},
      {std::string(256, 'n'), prBadTarget},
      {std::string(296, 'n') + ".bin", prBadTarget},
      {std::string(65535, 'n'), prBadTarget},
      // Kept: dots that are no ".." part, folder parts, a leading dot.
      {"...", prOk},
      {"a..b", prOk},
      {"roms/game.bin", prOk},
      {".hidden", prOk},
      {"1:game.bin", prOk},  // a digit is no drive letter
      {std::string(255, 'n'), prOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() > 60 ? "name of " + std::to_string(c.name.size()) + " bytes" : "name \"" + c.name + "\"");
    Scene s;
    WriteZip(s.archive, {{c.name, Numbered(50)}, {"notes.txt", "notes"}});
    WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
    const Untouched untouched{s};
    ASSERT_EQ(Apply(s.archive, s.patch), c.expected);
    if (c.expected == prOk) {
      EXPECT_EQ(Facts(ReadFile(s.archive), 0).name, c.name);
      EXPECT_EQ(s.Listing(), untouched.listing);
    } else {
      untouched.Check();
    }
  }
}

// The working file never goes where a file already exists: an entry named like
// the patch in the current folder, or like a file beside the archive, destroys
// neither.
TEST(ZipTargetNames, WorkingFileNeverOverwritesAFile) {
  Scene s;
  const std::string patchInCwd = fs::current_path().string() + "/hack.ips";
  const Bytes patch = IpsBuilder().Plain(0, "X").Build();
  WriteFile(patchInCwd, patch);
  WriteFile(s.roms + "/hack.ips", "keep me");
  WriteZip(s.archive, {{"hack.ips", Numbered(50)}});
  ASSERT_EQ(Apply(s.archive, "hack.ips"), prOk);
  EXPECT_EQ(ReadFile(patchInCwd), patch);
  EXPECT_EQ(ReadFile(s.roms + "/hack.ips"), "keep me");
  const auto entries = ReadZip(s.archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "hack.ips");
  EXPECT_EQ(entries[0].data, ApplyModel(Numbered(50), patch));
}

// ---------------------------------------------------------------------------
// Damaged target archives: prBadTarget, nothing changed, nothing left.

void TargetZip(const std::string& path, int method = 8) {
  WriteZip(path, {{"game.bin", Numbered(20000) + NoiseBytes(5000, 8), method}, {"notes.txt", "notes"}});
}

void AddToField(const std::string& path, size_t entry, ZipField field, int32_t delta) {
  SetField(path, entry, field, GetField(ReadFile(path), entry, field) + delta);
}

TEST(ZipTargetDamaged, RefusedWithBadTarget) {
  struct Case {
    const char* why;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"CRC of the deflated entry does not match",
       [](auto& z) { TargetZip(z); AddToField(z, 0, ZipField::Crc, 1); }},
      {"CRC of the stored entry does not match",
       [](auto& z) { TargetZip(z, 0); AddToField(z, 0, ZipField::Crc, 1); }},
      {"deflate data begins with an invalid block type",
       [](auto& z) { TargetZip(z); Overwrite(z, Layout(ReadFile(z))[0].data, "\xFF"); }},
      {"a byte in the middle of the deflate data changed",
       [](auto& z) {
         TargetZip(z);
         const Bytes a = ReadFile(z);
         const size_t at = Layout(a)[0].data + Layout(a)[0].compressedSize / 2;
         Overwrite(z, at, Bytes(1, static_cast<char>(~a[at])));
       }},
      {"deflate data cut short: compressed size halved",
       [](auto& z) { TargetZip(z); SetField(z, 0, ZipField::CompressedSize, Layout(ReadFile(z))[0].compressedSize / 2); }},
      {"stored entry: uncompressed size larger than the data",
       [](auto& z) { TargetZip(z, 0); AddToField(z, 0, ZipField::UncompressedSize, 10); }},
      {"stored entry: both sizes larger, reaching into the next header",
       [](auto& z) {
         TargetZip(z, 0);
         AddToField(z, 0, ZipField::CompressedSize, 10);
         AddToField(z, 0, ZipField::UncompressedSize, 10);
       }},
      {"deflated entry: uncompressed size larger than the data",
       [](auto& z) { TargetZip(z); AddToField(z, 0, ZipField::UncompressedSize, 10); }},
      {"deflated entry: uncompressed size smaller than the data",
       [](auto& z) { TargetZip(z); AddToField(z, 0, ZipField::UncompressedSize, -10); }},
      {"deflated entry: uncompressed size says 0",
       [](auto& z) { TargetZip(z); SetField(z, 0, ZipField::UncompressedSize, 0); }},
      // The reader would hand these back as raw bytes without an error.
      {"stored entry labelled bzip2", [](auto& z) { TargetZip(z, 0); SetField(z, 0, ZipField::Method, 12); }},
      {"stored entry marked encrypted", [](auto& z) { TargetZip(z, 0); SetField(z, 0, ZipField::Flag, 1); }},
      {"deflated entry marked encrypted",
       [](auto& z) { TargetZip(z); SetField(z, 0, ZipField::Flag, GetField(ReadFile(z), 0, ZipField::Flag) | 1); }},
      {"entry labelled LZMA", [](auto& z) { TargetZip(z, 0); SetField(z, 0, ZipField::Method, 14); }},
      // Archives that cannot be opened or walked.
      {"archive cut in half", [](auto& z) { TargetZip(z); Truncate(z, ReadFile(z).size() / 2); }},
      {"archive without its central directory",
       [](auto& z) { TargetZip(z); Truncate(z, Layout(ReadFile(z))[0].central); }},
      {"central record of the first entry damaged",
       [](auto& z) { TargetZip(z); SetField(z, 0, ZipField::CentralSignature, 0); }},
      {"local header of the first entry damaged",
       [](auto& z) { TargetZip(z); SetField(z, 0, ZipField::LocalSignature, 0x04034b51); }},
      {"an archive without entries", [](auto& z) { WriteZip(z, {}); }},
      {"IPS bytes under a .zip name", [](auto& z) { WriteFile(z, IpsBuilder().Plain(0, "X").Build()); }},
      {"plain game bytes under a .zip name", [](auto& z) { WriteFile(z, Numbered(4000)); }},
      {"an empty file", [](auto& z) { WriteFile(z, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    c.make(s.archive);
    WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
    const Untouched untouched{s};
    EXPECT_EQ(Apply(s.archive, s.patch, 0x0001), prBadTarget);
    untouched.Check();
  }
}

// Damaged ZIP64 blocks in the directory: the run refuses the archive, as the
// target or as the patch, naming the entry, before it extracts or writes anything.
TEST(ZipTargetDamaged, DamagedZip64BlockRefused) {
  TempFolder dir;
  const Bytes game = NoiseBytes(6000, 77), notes = NoiseBytes(900, 78);
  const Bytes patch = IpsBuilder().Plain(3, "PATCHED").Build();
  struct Row {
    const char* why;
    std::vector<Zip64Piece> pieces;
    int32_t targetCode;
    std::string cause;
  };
  // Every size and the offset escaped, so that the block must hold 24 bytes.
  const auto damaged = [](const std::string& name, uint64_t at, const Bytes& data, int cut, int64_t misplaced = 0) {
    return Zip64Piece{name, at, data.size(), data, true, cut, misplaced};
  };
  const Row rows[] = {
      {"no ZIP64 block where every value is escaped",
       {damaged("game.bin", 0, game, -1), {"notes.txt", 10000, notes.size(), notes}},
       prBadTarget, "entry 'game.bin' has a damaged or missing ZIP64 field"},
      // Minizip would read the offset from the next directory record's first bytes.
      {"the ZIP64 block without the offset",
       {damaged("game.bin", 0, game, 8), {"notes.txt", 10000, notes.size(), notes}},
       prBadTarget, "entry 'game.bin' has a damaged or missing ZIP64 field"},
      {"an empty ZIP64 block",
       {damaged("game.bin", 0, game, 24), {"notes.txt", 10000, notes.size(), notes}},
       prBadTarget, "entry 'game.bin' has a damaged or missing ZIP64 field"},
      // A whole block whose offset leads one byte past the header.
      {"the ZIP64 offset off by one",
       {damaged("game.bin", 0, game, 0, 1), {"notes.txt", 10000, notes.size(), notes}},
       prBadTarget, "entry 'game.bin' has a damaged local header"},
      {"the entry carried over without its ZIP64 block",
       {{"game.bin", 0, game.size(), game}, damaged("notes.txt", 10000, notes, -1)},
       prZipFailed, "entry 'notes.txt' has a damaged or missing ZIP64 field"},
      {"the patch entry's ZIP64 block without the offset",
       {{"notes.txt", 0, notes.size(), notes}, damaged("hack.ips", 10000, patch, 8)},
       prZipFailed, "entry 'hack.ips' has a damaged or missing ZIP64 field"},
      {"the patch entry's ZIP64 offset off by one",
       {{"notes.txt", 0, notes.size(), notes}, damaged("hack.ips", 10000, patch, 0, 1)},
       prZipFailed, "entry 'hack.ips' has a damaged local header"},
      {"the patch entry without its ZIP64 block",
       {{"notes.txt", 0, notes.size(), notes}, damaged("hack.ips", 10000, patch, -1)},
       prZipFailed, "entry 'hack.ips' has a damaged or missing ZIP64 field"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string roms = MakeFolder(dir / "roms");
    const std::string archive = roms + "/game.zip";
    WriteZip64Layout(archive, row.pieces);
    WriteFile(dir / "hack.ips", patch);
    WriteFile(dir / "game.bin", game);
    const std::vector<std::string> listing = Tree(dir.path());
    const Bytes before = ReadFile(archive);
    EXPECT_EQ(Apply(archive, dir / "hack.ips"), row.targetCode);
    EXPECT_EQ(std::string(PatchFailureCause()), row.cause);
    EXPECT_EQ(Tree(dir.path()), listing) << "the run left a file behind";
    EXPECT_TRUE(ReadFile(archive) == before) << "a refused archive was changed";
    if (row.pieces.back().name == "hack.ips") {
      SCOPED_TRACE("as the patch");
      EXPECT_EQ(Apply(dir / "game.bin", archive), prBadPatch);
      EXPECT_EQ(std::string(PatchFailureCause()), row.cause);
      EXPECT_TRUE(ReadFile(dir / "game.bin") == game);
    }
    fs::remove_all(roms);
  }
}

// No archive, a folder or a FIFO in its place: refused at once (a FIFO is never
// waited on), with the cause.
TEST(ZipTargetDamaged, MissingArchiveFolderOrFifoIsBadTarget) {
  struct Case {
    const char* why;
    std::function<void(const std::string&)> make;
    const char* cause;
  };
  const Case cases[] = {
      {"no file", [](const std::string&) {}, "No such file or directory"},
      // A folder is no regular file, as for a plain target, on both systems.
      {"a folder named game.zip", [](const std::string& z) { MakeFolder(z); }, "the archive is not a regular file"},
#ifndef _WIN32
      // Windows has no FIFOs.
      {"a FIFO named game.zip", [](const std::string& z) { ::mkfifo(z.c_str(), 0600); },
       "the archive is not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    c.make(s.archive);
    WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
    const auto listing = s.Listing();
    EXPECT_EQ(Apply(s.archive, s.patch), prBadTarget);
    EXPECT_STREQ(PatchFailureCause(), c.cause);
    EXPECT_EQ(s.Listing(), listing);
  }
}

// ---------------------------------------------------------------------------
// Failures at every later stage of the run.

TEST(ZipTargetFailure, ArchiveUnchangedAfterEveryFailure) {
  struct Case {
    const char* why;
    int32_t options;
    std::function<std::string(Scene&)> arrange;  // returns the patch path
    int32_t expected;
  };
  const Bytes good = IpsBuilder().Plain(0, "first").Run(100, 50, 'r').Plain(30000, "last").Build();
  const auto goodPatch = [good](Scene& s) {
    WriteFile(s.patch, good);
    return s.patch;
  };
  const Case cases[] = {
      {"the patch does not exist", 0, [](Scene& s) { return s.patch; }, prPatchOpenFailed},
      {"the patch is not an IPS patch", 0,
       [](Scene& s) {
         WriteFile(s.patch, "PATCx");
         return s.patch;
       },
       prBadPatch},
      // Records have been applied to the working file by then.
      {"the patch ends inside a record", 0,
       [good](Scene& s) {
         WriteFile(s.patch, good.substr(0, good.size() - 5));
         return s.patch;
       },
       prBadPatch},
      {"the ZIP patch fails its CRC after every record", 0,
       [good](Scene& s) {
         const std::string zip = s.dir / "hack.zip";
         WriteZip(zip, {{"hack.ips", good}});
         AddToField(zip, 0, ZipField::Crc, 1);
         return zip;
       },
       prBadPatch},
      {"the backup cannot be written: a folder holds its name", 0x0001,
       [goodPatch](Scene& s) {
         MakeFolder(s.archive + ".BAK");
         return goodPatch(s);
       },
       prBackupFailed},
      {"an entry after the first cannot be opened: its local header is damaged", 0,
       [goodPatch](Scene& s) {
         SetField(s.archive, 2, ZipField::LocalSignature, 0);
         return goodPatch(s);
       },
       prZipFailed},
      {"an entry after the first cannot be found: its central record is damaged", 0,
       [goodPatch](Scene& s) {
         SetField(s.archive, 2, ZipField::CentralSignature, 0);
         return goodPatch(s);
       },
       prZipFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    WriteZip(s.archive, {{"game.bin", Numbered(40000)}, {"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    const std::string patch = c.arrange(s);
    const Untouched untouched{s};
    EXPECT_EQ(Apply(s.archive, patch, c.options), c.expected);
    untouched.Check();
  }
}

// Paths relative to the current folder, which is then the archive's own folder.
TEST(ZipTargetRun, RelativePaths) {
  Scene s;
  WriteZip(s.archive, {{"game.bin", Numbered(100)}, {"notes.txt", "notes"}});
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  const auto listing = s.Listing();
  {
    CurrentFolder inRoms{s.roms};
    ASSERT_EQ(Apply("game.zip", "../../../hack.ips"), prOk);
  }
  EXPECT_EQ(ReadZip(s.archive)[0].data, ApplyModel(Numbered(100), ReadFile(s.patch)));
  EXPECT_EQ(s.Listing(), listing);
}

// ---------------------------------------------------------------------------
// Permissions.

// An entry whose name is marked as UTF-8 keeps the mark, or other tools would show
// its name garbled.
TEST(ZipTargetEntry, Utf8NameFlagKept) {
  Scene s;
  WriteZip(s.archive, {{"spi\xC3\xA9l.bin", Numbered(100)}});
  SetField(s.archive, 0, ZipField::Flag, 0x0800);
  WriteFile(s.patch, IpsBuilder().Plain(0, "X").Build());
  ASSERT_EQ(Apply(s.archive, s.patch), prOk);
  const StoredFacts f = Facts(ReadFile(s.archive), 0);
  EXPECT_EQ(f.name, "spi\xC3\xA9l.bin");
  EXPECT_EQ(f.flag, 0x0800u | kLevel9Flag);
}

}  // namespace
