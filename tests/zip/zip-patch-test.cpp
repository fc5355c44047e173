// The patch read from an entry of a ZIP archive: which entry is taken, that a ZIP
// patch gives exactly the run of the same plain patch, and that a damaged or
// unusable archive is refused with prBadPatch, never reported as applied, while a
// ZIP target beside it is left exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipForge.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace {

const Bytes kTarget(16, '.');

// A patch that writes `c` at offset 0: which entry was applied shows in the target.
Bytes Marker(char c) { return IpsBuilder().Plain(0, Bytes(1, c)).Build(); }

Bytes Marked(char c) {
  Bytes t = kTarget;
  t[0] = c;
  return t;
}

// ---------------------------------------------------------------------------
// Which entry is the patch. Every decoy is itself a valid patch with a marker of
// its own, so taking the wrong entry shows.

struct ChoiceCase {
  const char* why;
  std::vector<ZipEntry> entries;
  char chosen;  // the marker expected in the target; 0 for prBadPatch
};

TEST(ZipPatchEntry, FirstIpsEntryInAnyCaseElseTheLast) {
  const std::string n251(251, 'n');
  const ChoiceCase cases[] = {
      {"README.TXT then HACK.IPS: the .IPS entry", {{"README.TXT", Marker('R')}, {"HACK.IPS", Marker('H')}}, 'H'},
      {"two .IPS entries: the first in directory order",
       {{"A.IPS", Marker('A')}, {"B.IPS", Marker('B')}, {"c.txt", Marker('C')}}, 'A'},
      {"small letters", {{"readme.txt", Marker('R')}, {"hack.ips", Marker('H')}, {"z", Marker('Z')}}, 'H'},
      {"mixed letters", {{"readme.txt", Marker('R')}, {"Hack.iPs", Marker('H')}, {"z", Marker('Z')}}, 'H'},
      {"a name with folder parts", {{"doc/", ""}, {"patches/v1/hack.ips", Marker('H')}, {"z", Marker('Z')}}, 'H'},
      {"a name of just .ips", {{"a.txt", Marker('A')}, {".ips", Marker('D')}, {"z", Marker('Z')}}, 'D'},
      {"a stored .IPS entry", {{"a.txt", Marker('A')}, {"HACK.IPS", Marker('H'), 0}, {"z", Marker('Z')}}, 'H'},
      {"no .IPS entry: the last entry", {{"a.txt", Marker('A')}, {"b.bin", Marker('B')}}, 'B'},
      {"the only entry, whatever its name", {{"patch", Marker('P')}}, 'P'},
      // ".IPS" must end the name; standing inside it, or without its dot, is no match.
      {".IPS inside the name", {{"HACK.IPS.TXT", Marker('X')}, {"last", Marker('L')}}, 'L'},
      {"IPS without the dot", {{"HACKIPS", Marker('X')}, {"last", Marker('L')}}, 'L'},
      {"an .IPX ending", {{"HACK.IPX", Marker('X')}, {"last", Marker('L')}}, 'L'},
      // The last entry is taken only when nothing matched; then it must be a patch.
      {"no .IPS entry and the last is no patch", {{"a.txt", Marker('A')}, {"b.txt", "hello, world"}}, 0},
      {"the .IPS entry is no patch, a later entry is", {{"HACK.IPS", "not a patch"}, {"z", Marker('Z')}}, 0},
      // Names against the 256-byte name field: 255 bytes and a terminator fit.
      {"255-byte .ips name is taken", {{n251 + ".ips", Marker('N')}, {"last", Marker('L')}}, 'N'},
      {"256-byte .ips name does not fit and is passed over",
       {{n251 + "n.ips", Marker('N')}, {"last", Marker('L')}}, 'L'},
      // Cut to 255 bytes this name would end in ".IPS"; whole, it does not.
      {"256-byte name whose first 255 bytes end in .IPS",
       {{n251 + ".IPSx", Marker('N')}, {"last", Marker('L')}}, 'L'},
      {"300-byte .ips name is passed over",
       {{std::string(296, 'n') + ".ips", Marker('N')}, {"last", Marker('L')}}, 'L'},
      {"300-byte name as the last entry is still the last",
       {{"a.txt", Marker('A')}, {std::string(296, 'n') + ".ips", Marker('N')}}, 'N'},
      // The longest name a header can hold.
      {"65,535-byte names are passed over and can be the last",
       {{std::string(65531, 'n') + ".ips", Marker('N')}, {"b.txt", Marker('B')}, {std::string(65535, 'm'), Marker('M')}},
       'M'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder dir;
    WriteFile(dir / "game.bin", kTarget);
    WriteZip(dir / "hack.zip", c.entries);
    EXPECT_EQ(Apply(dir / "game.bin", dir / "hack.zip"), c.chosen ? prOk : prBadPatch);
    EXPECT_EQ(ReadFile(dir / "game.bin"), c.chosen ? Marked(c.chosen) : kTarget);
  }
}

// The archive is recognised by the path's ending alone, in any letter case.
TEST(ZipPatchEntry, ArchiveRecognisedByZipEndingInAnyCase) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  const Case cases[] = {
      {"hack.zip", prOk},
      {"HACK.ZIP", prOk},
      {"Hack.zIp", prOk},
      // Without ".zip" at the very end the archive is read as a plain patch, whose
      // first bytes are "PK", not "PATCH".
      {"hack.zip.ips", prBadPatch},
      {"hackzip", prBadPatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "game.bin", kTarget);
    WriteZip(dir / c.name, {{"HACK.IPS", Marker('H')}});
    EXPECT_EQ(Apply(dir / "game.bin", dir / c.name), c.expected);
    EXPECT_EQ(ReadFile(dir / "game.bin"), c.expected == prOk ? Marked('H') : kTarget);
  }
}

// ---------------------------------------------------------------------------
// A ZIP patch runs exactly like the same plain patch.

struct RunOutcome {
  int32_t result;
  Bytes target, log, backup;
  std::vector<ProgressEventRecord> events;
};

// A patch of more than twice 64 KiB, so that its fields straddle the points where
// the entry is inflated block by block; the three bytes after "EOF" (a
// truncation record) must be read from the entry as from a plain file.
Bytes LongPatch() {
  Bytes text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + " of the script\n";
  return IpsBuilder()
             .Plain(0, "HEADER")
             .Run(100, 5000, 'A')
             .Plain(7000, text)
             .Run(10, 0, 'U')
             .Plain(70000, NoiseBytes(65535, 7))
             .Plain(140000, NoiseBytes(65535, 9))
             .Plain(3, "x")
             .Run(205535, 65535, 0xEE)
             .Build() +
         Bytes("\x01\x02\x03", 3);
}

RunOutcome RunIn(const std::function<std::string(TempFolder&)>& makePatch, const Bytes& target) {
  TempFolder dir;
  WriteFile(dir / "game.bin", target);
  const std::string patch = makePatch(dir);
  RunOutcome out;
  out.result = Apply(dir / "game.bin", patch, 0x0101);
  out.events = RecordedEvents();
  out.target = ReadFile(dir / "game.bin");
  out.log = ReadFile(dir / "game.bin.LOG.TXT");
  out.backup = ReadFile(dir / "game.bin.BAK");
  return out;
}

TEST(ZipPatchRun, SameTargetEventsAndLogAsThePlainPatch) {
  const Bytes patch = LongPatch();
  const Bytes target = NoiseBytes(10000, 3);
  const RunOutcome plain = RunIn(
      [&](TempFolder& dir) {
        WriteFile(dir / "hack.ips", patch);
        return dir / "hack.ips";
      },
      target);
  ASSERT_EQ(plain.result, prOk);
  ASSERT_EQ(plain.target, ApplyModel(target, patch));
  ASSERT_EQ(plain.events.size(), 2u + 8u);  // opening, backup, eight records

  struct Variant {
    const char* why;
    std::function<void(const std::string&)> make;
  };
  const auto zipOf = [](std::vector<ZipEntry> entries) {
    return [entries](const std::string& path) { WriteZip(path, entries); };
  };
  const Variant variants[] = {
      {"stored, after another entry", zipOf({{"readme.txt", "read me"}, {"HACK.IPS", patch, 0}})},
      {"deflated, level 9", zipOf({{"readme.txt", "read me"}, {"HACK.IPS", patch, 8, 9}})},
      {"deflated, level 1", zipOf({{"hack.ips", patch, 8, 1}, {"readme.txt", "read me"}})},
      {"the last entry, no .IPS name", zipOf({{"readme.txt", "read me"}, {"patch.bin", patch}})},
      {"written with ZIP64 fields",
       [&](const std::string& path) { WriteZip64(path, {{"readme.txt", "read me"}, {"HACK.IPS", patch}}); }},
      // As streaming archivers write it: CRC and sizes in a descriptor after the data.
      {"deflated, with a data descriptor",
       [&](const std::string& path) {
         WriteFile(path, forge::Build({{.name = "readme.txt", .content = "read me", .method = 0, .descriptor = true},
                                    {.name = "HACK.IPS", .content = patch, .descriptor = true}}));
       }},
      // The disk number escaped to ZIP64 without a ZIP64 block: the disk is never
      // used, as only single-disk archives are read, so nothing is missing.
      {"the disk number escaped, without a ZIP64 block",
       [&](const std::string& path) {
         const std::vector<forge::Entry> entries = {{.name = "readme.txt", .content = "read me"},
                                                    {.name = "HACK.IPS", .content = patch}};
         Bytes archive = forge::Build(entries);
         const size_t record = forge::LayoutOf(entries).central[1];
         archive[record + 34] = archive[record + 35] = '\xFF';
         WriteFile(path, archive);
       }},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.why);
    const RunOutcome zip = RunIn(
        [&](TempFolder& dir) {
          v.make(dir / "hack.zip");
          return dir / "hack.zip";
        },
        target);
    EXPECT_EQ(zip.result, prOk);
    EXPECT_TRUE(zip.target == plain.target) << "target differs";
    EXPECT_EQ(zip.events, plain.events);
    EXPECT_EQ(zip.log, plain.log);
    EXPECT_TRUE(zip.backup == target) << "backup differs";
  }
}

// The entry is inflated in blocks of 64 KiB: the end marker just before, on and
// across a block's edge, with and without bytes after it.
TEST(ZipPatchRun, EndMarkerAtBlockEdges) {
  const Bytes target(100, '.');
  for (size_t end : {65535u, 65536u, 65537u, 65538u, 131072u}) {
    for (const Bytes& tail : {Bytes(), Bytes("tail")}) {
      SCOPED_TRACE("EOF ends at " + std::to_string(end) + (tail.empty() ? "" : ", with a tail"));
      // Records of at most 65,535 bytes fill the patch up to the marker.
      IpsBuilder builder;
      size_t size = 5;
      for (uint32_t offset = 0; size + 3 < end; offset += 70000) {
        const size_t data = std::min<size_t>(65535, end - 3 - size - 5);
        builder.Plain(offset, Bytes(data, 'd'));
        size += 5 + data;
      }
      const Bytes patch = builder.Build() + tail;
      ASSERT_EQ(patch.size(), end + tail.size());
      TempFolder dir;
      WriteFile(dir / "game.bin", target);
      WriteZip(dir / "hack.zip", {{"HACK.IPS", patch, 0}});
      EXPECT_EQ(Apply(dir / "game.bin", dir / "hack.zip"), prOk);
      EXPECT_TRUE(ReadFile(dir / "game.bin") == ApplyModel(target, patch));
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged and unusable archives.

// Compressible text and noise, so that the deflate data holds both Huffman-coded
// and stored blocks.
Bytes DamagePatch() {
  Bytes text;
  for (int i = 0; text.size() < 4000; ++i) text += "the quick brown fox " + std::to_string(i) + "\n";
  return IpsBuilder().Plain(0, text).Plain(4000, NoiseBytes(3000, 5)).Run(8000, 100, 'r').Build();
}

// readme.txt, then HACK.IPS (entry 1) holding `data`.
void PatchZip(const std::string& path, const Bytes& data, int method = 8) {
  WriteZip(path, {{"readme.txt", "read me"}, {"HACK.IPS", data, method}});
}

void FlipCrc(const std::string& path, size_t entry) {
  SetField(path, entry, ZipField::Crc, GetField(ReadFile(path), entry, ZipField::Crc) ^ 1);
}

void AddToField(const std::string& path, size_t entry, ZipField field, int32_t delta) {
  SetField(path, entry, field, GetField(ReadFile(path), entry, field) + delta);
}

struct DamageCase {
  const char* why;
  std::function<void(const std::string&)> make;
  int32_t expected;
};

std::vector<DamageCase> DamageCases() {
  const Bytes p = DamagePatch();
  return {
      // The checksum is verified only if the entry is read to its end after "EOF".
      {"CRC of the deflated entry does not match",
       [=](auto& z) { PatchZip(z, p); FlipCrc(z, 1); }, prBadPatch},
      {"CRC of the stored entry does not match",
       [=](auto& z) { PatchZip(z, p, 0); FlipCrc(z, 1); }, prBadPatch},
      {"CRC does not match, bytes after EOF",
       [=](auto& z) { PatchZip(z, p + Bytes(5000, 't')); FlipCrc(z, 1); }, prBadPatch},
      {"deflate data begins with an invalid block type",
       [=](auto& z) { PatchZip(z, p); Overwrite(z, Layout(ReadFile(z))[1].data, "\xFF"); }, prBadPatch},
      {"a byte in the middle of the deflate data changed",
       [=](auto& z) {
         PatchZip(z, p);
         const Bytes a = ReadFile(z);
         const RawEntry e = Layout(a)[1];
         const size_t at = e.data + e.compressedSize / 2;
         Overwrite(z, at, Bytes(1, static_cast<char>(~a[at])));
       },
       prBadPatch},
      {"deflate data cut short: compressed size halved",
       [=](auto& z) {
         PatchZip(z, p);
         SetField(z, 1, ZipField::CompressedSize, Layout(ReadFile(z))[1].compressedSize / 2);
       },
       prBadPatch},
      // Stored sizes that lie in either direction.
      {"stored entry: uncompressed size larger than the data",
       [=](auto& z) { PatchZip(z, p, 0); AddToField(z, 1, ZipField::UncompressedSize, 10); }, prBadPatch},
      {"stored entry: both sizes larger, reaching into the next header",
       [=](auto& z) {
         WriteZip(z, {{"HACK.IPS", p, 0}, {"after.txt", "after"}});
         AddToField(z, 0, ZipField::CompressedSize, 10);
         AddToField(z, 0, ZipField::UncompressedSize, 10);
       },
       prBadPatch},
      {"deflated entry: uncompressed size larger than the data",
       [=](auto& z) { PatchZip(z, p); AddToField(z, 1, ZipField::UncompressedSize, 10); }, prBadPatch},
      {"deflated entry: uncompressed size 2 bytes short, inside the EOF marker",
       [=](auto& z) { PatchZip(z, p); AddToField(z, 1, ZipField::UncompressedSize, -2); }, prBadPatch},
      {"deflated entry: uncompressed size short, bytes after EOF cut off",
       [=](auto& z) { PatchZip(z, p + "tail"); AddToField(z, 1, ZipField::UncompressedSize, -2); }, prBadPatch},
      // The reader would hand these back as raw bytes, which are a valid patch.
      {"stored patch labelled bzip2",
       [=](auto& z) { PatchZip(z, p, 0); SetField(z, 1, ZipField::Method, 12); }, prBadPatch},
      {"stored patch marked encrypted",
       [=](auto& z) { PatchZip(z, p, 0); SetField(z, 1, ZipField::Flag, 1); }, prBadPatch},
      {"deflated patch marked encrypted",
       [=](auto& z) { PatchZip(z, p); SetField(z, 1, ZipField::Flag, GetField(ReadFile(z), 1, ZipField::Flag) | 1); },
       prBadPatch},
      {"patch labelled LZMA", [=](auto& z) { PatchZip(z, p, 0); SetField(z, 1, ZipField::Method, 14); }, prBadPatch},
      // Archives that cannot be opened or walked.
      {"archive cut in half", [=](auto& z) { PatchZip(z, p); Truncate(z, ReadFile(z).size() / 2); }, prBadPatch},
      {"archive without its central directory",
       [=](auto& z) { PatchZip(z, p); Truncate(z, Layout(ReadFile(z))[0].central); }, prBadPatch},
      {"central record of the entry after the first damaged",
       [=](auto& z) {
         WriteZip(z, {{"a.txt", "a"}, {"b.txt", "b"}, {"HACK.IPS", p}});
         SetField(z, 1, ZipField::CentralSignature, 0);
       },
       prBadPatch},
      {"local header of the chosen entry damaged",
       [=](auto& z) { PatchZip(z, p); SetField(z, 1, ZipField::LocalSignature, 0x04034b51); }, prBadPatch},
      {"an archive without entries", [=](auto& z) { WriteZip(z, {}); }, prBadPatch},
      {"IPS bytes under a .zip name", [=](auto& z) { WriteFile(z, p); }, prBadPatch},
      {"an empty file", [=](auto& z) { WriteFile(z, ""); }, prBadPatch},
      {"no file at all", [=](auto&) {}, prBadPatch},
      {"a folder of that name", [=](auto& z) { MakeFolder(z); }, prBadPatch},
#ifndef _WIN32
      // Never waited on: the run does not hang. (Windows has no FIFOs.)
      {"a FIFO of that name", [=](auto& z) { ::mkfifo(z.c_str(), 0600); }, prBadPatch},
#endif
      // Entries that are no complete patch.
      {"entry shorter than the header", [=](auto& z) { PatchZip(z, "PATC"); }, prBadPatch},
      {"entry begins with patch in small letters", [=](auto& z) { PatchZip(z, "patch" + p.substr(5)); }, prBadPatch},
      {"entry ends before EOF", [=](auto& z) { PatchZip(z, p.substr(0, p.size() - 3)); }, prBadPatch},
      {"entry ends inside a record's data", [=](auto& z) { PatchZip(z, p.substr(0, 2000)); }, prBadPatch},
      {"entry ends before a run's value",
       [=](auto& z) { PatchZip(z, IpsBuilder().Run(0, 5, 'x').Build(false).substr(0, 12)); }, prBadPatch},
      // Damage outside the chosen entry is never read.
      {"CRC damaged on an entry that is not the patch",
       [=](auto& z) { PatchZip(z, p); FlipCrc(z, 0); }, prOk},
      {"another entry labelled bzip2",
       [=](auto& z) { PatchZip(z, p); SetField(z, 0, ZipField::Method, 12); }, prOk},
  };
}

TEST(ZipPatchDamaged, RefusedWithBadPatch) {
  const Bytes target = Bytes(9000, '-');
  for (const auto& c : DamageCases()) {
    SCOPED_TRACE(c.why);
    TempFolder dir;
    WriteFile(dir / "game.bin", target);
    c.make(dir / "hack.zip");
    EXPECT_EQ(Apply(dir / "game.bin", dir / "hack.zip"), c.expected);
    if (c.expected == prOk) {
      EXPECT_TRUE(ReadFile(dir / "game.bin") == ApplyModel(target, DamagePatch()));
    }
  }
}

// With a ZIP target, a refused patch leaves the archive byte for byte as it was
// and nothing of the run behind: the target is only replaced after a clean end.
TEST(ZipPatchDamaged, ZipTargetLeftExactlyAsItWas) {
  for (const auto& c : DamageCases()) {
    if (c.expected == prOk) continue;
    SCOPED_TRACE(c.why);
    TempFolder dir;
    WriteZip(dir / "game.zip", {{"game.bin", Bytes(9000, '-')}, {"notes.txt", "notes", 0}}, "archive comment");
    c.make(dir / "hack.zip");
    const Bytes before = ReadFile(dir / "game.zip");
    const auto tree = Tree(dir.path());
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(Apply(dir / "game.zip", dir / "hack.zip"), c.expected);
    EXPECT_TRUE(ReadFile(dir / "game.zip") == before) << "the target archive was changed";
    EXPECT_EQ(Tree(dir.path()), tree);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

}  // namespace
