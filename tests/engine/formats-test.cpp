// IPS32, BPS and UPS through ApplyPatch: the format told by the first bytes, what
// each action or hunk does to the target, the checks before and after, and the
// patches each reader refuses. The patches are assembled by hand, byte by byte,
// with the expected result written out beside them; only the CRC32s of the
// footers are computed (by zlib, which none of the readers share code with), by
// the builders in TestFiles.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;

namespace {

const Bytes kSource = "abcdefgh";

Bytes Num(uint64_t n) { return PatchNumber(n); }
uint32_t Crc(const Bytes& b) { return Crc32(b); }
Bytes LittleEndian(uint32_t v) { return LittleEndian32(v); }
Bytes Footed(const Bytes& body, const Bytes& source, const Bytes& target) { return WithChecksums(body, source, target); }

// BPS actions: (length - 1) << 2 | action, then a signed offset for the copies
// (distance << 1 | sign).
Bytes SourceRead(uint64_t n) { return Num((n - 1) << 2 | 0); }
Bytes TargetRead(const Bytes& data) { return Num((data.size() - 1) << 2 | 1) + data; }
Bytes SourceCopy(uint64_t n, int64_t move) {
  return Num((n - 1) << 2 | 2) + Num(move < 0 ? uint64_t(-move) << 1 | 1 : uint64_t(move) << 1);
}
Bytes TargetCopy(uint64_t n, int64_t move) {
  return Num((n - 1) << 2 | 3) + Num(move < 0 ? uint64_t(-move) << 1 | 1 : uint64_t(move) << 1);
}

Bytes Bps(const Bytes& source, const Bytes& target, const Bytes& actions, const Bytes& metadata = "") {
  return Footed("BPS1" + Num(source.size()) + Num(target.size()) + Num(metadata.size()) + metadata + actions, source,
                target);
}

Bytes Ups(const Bytes& source, const Bytes& target, const Bytes& hunks) {
  return Footed("UPS1" + Num(source.size()) + Num(target.size()) + hunks, source, target);
}

Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size(), '\0');
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

struct ApplyCase {
  const char* name;
  Bytes target;
  Bytes patch;
  Bytes expected;
};

void ExpectApplied(const ApplyCase& c) {
  SCOPED_TRACE(c.name);
  RunScene scene(c.target, c.patch);
  EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
  EXPECT_EQ(ReadFile(scene.target), c.expected);
}

TEST(PatchFormatsApply, NumbersAreSpelledAsTheFormatNotesSay) {
  // 0 is 80; 127 is FF; 128 is 00 80 (0 + 1 * 128); 16512 is 00 00 80.
  EXPECT_EQ(Num(0), Bytes("\x80", 1));
  EXPECT_EQ(Num(127), Bytes("\xFF", 1));
  EXPECT_EQ(Num(128), Bytes("\x00\x80", 2));
  EXPECT_EQ(Num(16512), Bytes("\x00\x00\x80", 3));
}

TEST(PatchFormatsApply, Ips32RecordsChangeTheTargetAsWritten) {
  const ApplyCase cases[] = {
      {"plain record", kSource, Bytes("IPS32" "\x00\x00\x00\x02" "\x00\x02" "XY" "EEOF", 17), "abXYefgh"},
      {"run record", kSource, Bytes("IPS32" "\x00\x00\x00\x01" "\x00\x00" "\x00\x03" "z" "EEOF", 18), "azzzefgh"},
      // 00 00 01 00 is 256: a fourth offset byte, read big-endian.
      {"four-byte offset", kSource, Bytes("IPS32" "\x00\x00\x01\x00" "\x00\x01" "Q" "EEOF", 16),
       kSource + Bytes(248, '\0') + "Q"},
      // "EOF" is an offset for IPS32 (45 4F 46 ..), not its end.
      {"EOF is an offset's first bytes", kSource,
       Bytes("IPS32" "\x00\x00\x00\x00" "\x00\x01" "A" "EEOF" "\x00\x00\x01", 19), "Abcdefgh"},
      {"bytes after EEOF are ignored", kSource, Bytes("IPS32" "\x00\x00\x00\x00" "\x00\x01" "A" "EEOF" "junk", 20),
       "Abcdefgh"},
  };
  for (const auto& c : cases) ExpectApplied(c);
}

TEST(PatchFormatsApply, BpsActionsBuildTheTarget) {
  const ApplyCase cases[] = {
      {"TargetRead between SourceReads", kSource,
       Bps(kSource, "abXYefgh", SourceRead(2) + TargetRead("XY") + SourceRead(4)), "abXYefgh"},
      // SourceCopy moves forward 4, copies 4 (now at 8), moves back 8 and copies 4.
      {"SourceCopy forward then back", kSource, Bps(kSource, "efghabcd", SourceCopy(4, 4) + SourceCopy(4, -8)),
       "efghabcd"},
      // TargetCopy from 0 while writing at 2 repeats "ab".
      {"TargetCopy overlapping its own output", "ab",
       Bps("ab", "abababababab", SourceRead(2) + TargetCopy(10, 0)), "abababababab"},
      // Copies "cd" from 2 to 4, then moves back 2 from 4 to copy "cd" again.
      {"TargetCopy backwards", kSource, Bps(kSource, "abcdcdcd", SourceRead(4) + TargetCopy(2, 2) + TargetCopy(2, -2)),
       "abcdcdcd"},
      {"target cut to its size", kSource, Bps(kSource, "abc", SourceRead(3)), "abc"},
      {"target grown", kSource, Bps(kSource, "abcdefghXYZ", SourceRead(8) + TargetRead("XYZ")), "abcdefghXYZ"},
      {"metadata skipped", kSource, Bps(kSource, "Zbcdefgh", TargetRead("Z") + SourceRead(7), "<xml/>"), "Zbcdefgh"},
      {"empty target", kSource, Bps(kSource, "", ""), ""},
      {"from an empty source", "", Bps("", "new", TargetRead("new")), "new"},
  };
  for (const auto& c : cases) ExpectApplied(c);
}

TEST(PatchFormatsApply, UpsHunksXorTheTarget) {
  const ApplyCase cases[] = {
      // Skip 2, XOR "cd" into "XY", the zero leaves "e" as it is.
      {"hunk in the middle", kSource, Ups(kSource, "abXYefgh", Num(2) + Xor("cd", "XY") + Bytes(1, '\0')),
       "abXYefgh"},
      // Two hunks: skip 0, change "a"; then 1 more skipped after the zero's byte.
      {"two hunks", kSource, Ups(kSource, "Abcdefgz", Num(0) + Xor("a", "A") + Bytes(1, '\0') + Num(5) + Xor("h", "z") +
                                                               Bytes(1, '\0')),
       "Abcdefgz"},
      // Past the source's end the source reads as zeros: the XOR bytes are "ij"
      // themselves; the zero stands just past the end.
      {"grown at the end", kSource, Ups(kSource, "abcdefghij", Num(8) + "ij" + Bytes(1, '\0')), "abcdefghij"},
      {"grown with zeros", kSource, Ups(kSource, kSource + Bytes(4, '\0'), ""), kSource + Bytes(4, '\0')},
      {"shrunk", kSource, Ups(kSource, "abcD", Num(3) + Xor("d", "D") + Bytes(1, '\0')), "abcD"},
  };
  for (const auto& c : cases) ExpectApplied(c);
}

// Larger cases. The patches state their target CRC32s as literals, each
// computed separately, by Python's zlib.crc32 over the result built from its
// description; a run succeeds only when its result has that CRC32, and the test
// checks it again. P is the 1 MiB source bytes((i * 7) % 251 for i in range(2**20)),
// whose CRC32 is F1EED7FF.
TEST(PatchFormatsApply, LargerResultsMatchTheirIndependentCrc) {
  Bytes p(1 << 20, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(Crc(p), 0xF1EED7FFu);
  const auto footed = [](const Bytes& body, uint32_t sourceCrc, uint32_t targetCrc) {
    const Bytes all = body + LittleEndian(sourceCrc) + LittleEndian(targetCrc);
    return all + LittleEndian(Crc(all));
  };
  const uint64_t mib = 1 << 20;
  const struct {
    const char* name;
    Bytes target;
    Bytes patch;
    size_t size;
    uint32_t crc;
  } cases[] = {
      // b"ab" * 524288 + b"a"; zlib.crc32(b"ab") is 9E83486D.
      {"1 MiB pattern from a two-byte TargetCopy", "ab",
       footed("BPS1" + Num(2) + Num(mib + 1) + Num(0) + SourceRead(2) + TargetCopy(mib - 1, 0), 0x9E83486D, 0x884A674C),
       mib + 1, 0x884A674Cu},
      // P + P[1000:101000] + b"END"
      {"TargetCopy of 100,000 bytes after a 1 MiB SourceRead", p,
       footed("BPS1" + Num(mib) + Num(mib + 100003) + Num(0) + SourceRead(mib) + TargetCopy(100000, 1000) +
                  TargetRead("END"),
              0xF1EED7FF, 0x19285A59),
       mib + 100003, 0x19285A59u},
      // P[524288:] + P[:524288]: the halves swapped, read from the original
      {"SourceCopy swaps the halves", p,
       footed("BPS1" + Num(mib) + Num(mib) + Num(0) + SourceCopy(mib / 2, mib / 2) + SourceCopy(mib / 2, -int64_t(mib)),
              0xF1EED7FF, 0x16533682),
       mib, 0x16533682u},
      // P with bytes 500000..500099 XORed with 0x55, then b"Z" * 10
      {"UPS hunk in the middle and growth at the end", p,
       footed("UPS1" + Num(mib) + Num(mib + 10) + Num(500000) + Bytes(100, '\x55') + Bytes(1, '\0') +
                  Num(mib - 500101) + Bytes(10, 'Z') + Bytes(1, '\0'),
              0xF1EED7FF, 0x1171875A),
       mib + 10, 0x1171875Au},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(c.target, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
    const Bytes after = ReadFile(scene.target);
    EXPECT_EQ(after.size(), c.size);
    EXPECT_EQ(Crc(after), c.crc);
  }
}

// ---------------------------------------------------------------------------
// The checks. The patch below turns kSource into "abXYefgh".

TEST(PatchFormatsChecks, TargetAndResultAreCheckedAgainstThePatch) {
  const Bytes bps = Bps(kSource, "abXYefgh", SourceRead(2) + TargetRead("XY") + SourceRead(4));
  const Bytes ups = Ups(kSource, "abXYefgh", Num(2) + Xor("cd", "XY") + Bytes(1, '\0'));
  Bytes damaged = bps;
  damaged[damaged.size() - 20] ^= 1;  // a byte of an action: the patch's CRC32 no longer holds
  // The footer says the result is "abXYefgX": the patch's own CRC32 is right.
  const Bytes wrongResult = Bps(kSource, "abXYefgX", SourceRead(2) + TargetRead("XY") + SourceRead(4));
  const struct {
    const char* name;
    Bytes target;
    Bytes patch;
    PatchResult expected;
    Bytes after;
    const char* cause;  // a part of the cause
  } cases[] = {
      {"right base", kSource, bps, prOk, "abXYefgh", ""},
      {"wrong base: one byte differs", "abcdefgX", bps, prWrongBase, "abcdefgX",
       "the file is 8 bytes, CRC32 "},
      {"wrong base: another size", "abcdefghi", ups, prWrongBase, "abcdefghi", "; the patch was made for 8 bytes, CRC32 "},
      {"BPS already applied", "abXYefgh", bps, prAlreadyPatched, "abXYefgh", "the result the patch makes"},
      // UPS would turn its result back into its source: never done silently.
      {"UPS already applied is not undone", "abXYefgh", ups, prAlreadyPatched, "abXYefgh", ""},
      {"damaged patch", kSource, damaged, prBadPatch, kSource, "the patch is damaged: its CRC32 is "},
      // The engine leaves the wrong result; the patch command restores the original.
      {"result other than the patch says", kSource, wrongResult, prResultMismatch, "abXYefgh", "the result's CRC32 is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(c.target, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), c.expected);
    EXPECT_EQ(ReadFile(scene.target), c.after);
    EXPECT_NE(std::string(PatchFailureCause()).find(c.cause), std::string::npos) << PatchFailureCause();
    if (c.expected == prOk) {
      char note[64];
      std::snprintf(note, sizeof note, "The result was verified: CRC32 %08X.", Crc(c.after));
      EXPECT_STREQ(PatchVerifiedNote(), note);
    } else {
      EXPECT_STREQ(PatchVerifiedNote(), "");
    }
    if (c.expected != prOk && c.expected != prResultMismatch) {
      // Refused before the backup and the log are made.
      EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
    }
  }
}

// The result's CRC32 is summed from the original's sums of 4 KiB blocks where the
// run wrote nothing, and read back where it wrote: results that keep, cut, grow
// and move blocks, and results that differ from the patch's in each kind of block.
TEST(PatchFormatsChecks, ResultIsCheckedInEveryBlock) {
  // Three whole blocks of 4 KiB and a partial fourth.
  const Bytes source = NoiseBytes(3 * 4096 + 1000, 27);
  const auto with = [](Bytes bytes, size_t at, const Bytes& data) { return bytes.replace(at, data.size(), data); };
  const Bytes inBlock1 = with(source, 5000, "XYZ");
  const Bytes acrossBlocks = with(source, 4090, "across-block");
  const Bytes moved = source.substr(8192, 4096) + source.substr(4096);
  const struct {
    const char* name;
    Bytes patch;
    PatchResult expected;
    Bytes after;
  } cases[] = {
      {"a change inside one block", Bps(source, inBlock1, SourceRead(5000) + TargetRead("XYZ") + SourceRead(8285)), prOk,
       inBlock1},
      {"a change across a block boundary",
       Bps(source, acrossBlocks, SourceRead(4090) + TargetRead("across-block") + SourceRead(9186)), prOk, acrossBlocks},
      {"grown past the partial block", Bps(source, source + Bytes(5000, 'g'), SourceRead(13288) + TargetRead(Bytes(5000, 'g'))),
       prOk, source + Bytes(5000, 'g')},
      {"cut inside a block", Bps(source, source.substr(0, 6000), SourceRead(6000)), prOk, source.substr(0, 6000)},
      {"cut to whole blocks", Bps(source, source.substr(0, 8192), SourceRead(8192)), prOk, source.substr(0, 8192)},
      // SourceCopy moves forward 8192 and copies block 2 over block 0.
      {"a block copied over another", Bps(source, moved, SourceCopy(4096, 8192) + SourceRead(9192)), prOk, moved},
      {"UPS hunk in block 2", Ups(source, with(source, 9000, "ups"), Num(9000) + Xor(source.substr(9000, 3), "ups") + Bytes(1, '\0')),
       prOk, with(source, 9000, "ups")},
      // The patches below say their result differs from what their actions make
      // (their own CRC32 is right): the run is told, the file is what the actions made.
      {"differs in a block nothing was written to",
       Bps(source, with(inBlock1, 9000, "?"), SourceRead(5000) + TargetRead("XYZ") + SourceRead(8285)), prResultMismatch,
       inBlock1},
      {"differs in a written block, beside the written bytes",
       Bps(source, with(inBlock1, 4100, "?"), SourceRead(5000) + TargetRead("XYZ") + SourceRead(8285)), prResultMismatch,
       inBlock1},
      {"differs in the partial last block",
       Bps(source, with(inBlock1, 13287, "?"), SourceRead(5000) + TargetRead("XYZ") + SourceRead(8285)), prResultMismatch,
       inBlock1},
      {"differs in the grown part",
       Bps(source, source + Bytes(4999, 'g') + "?", SourceRead(13288) + TargetRead(Bytes(5000, 'g'))), prResultMismatch,
       source + Bytes(5000, 'g')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(source, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), c.expected) << PatchFailureCause();
    EXPECT_EQ(ReadFile(scene.target), c.after);
  }
}

// A byte of the target changed behind the run's back, in a block the run writes to,
// makes a result other than the patch's: the check reads that block back and says so.
std::string ChangedBehindTarget;

void ChangeAByteBehindTheRun(int32_t, int32_t, int32_t number, int32_t kind) {
  // At the second record the first one's bytes are still in the record cache; the
  // byte changed lies in their block but outside them, so it stays as changed.
  if (kind != peRecord || number != 1) return;
  FILE* file = std::fopen(ChangedBehindTarget.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 4100, SEEK_SET);
  std::fputc('!', file);
  std::fclose(file);
}

TEST(PatchFormatsChecks, ResultChangedInAWrittenBlockIsCaught) {
  const Bytes source = NoiseBytes(3 * 4096 + 1000, 28);
  Bytes result = source;
  result.replace(5000, 3, "XYZ");
  result.replace(10000, 3, "UVW");
  const Bytes patch = Bps(source, result, SourceRead(5000) + TargetRead("XYZ") + SourceRead(4997) + TargetRead("UVW") + SourceRead(3285));
  RunScene scene(source, patch);
  ChangedBehindTarget = scene.target;
  EXPECT_EQ(ApplyWithCallback(scene.target, scene.patch, 0, ChangeAByteBehindTheRun), prResultMismatch);
  EXPECT_NE(std::string(PatchFailureCause()).find("the result's CRC32 is "), std::string::npos) << PatchFailureCause();
}

TEST(PatchFormatsChecks, IgnoredChecksumsApplyToAnotherBase) {
  const Bytes bps = Bps(kSource, "abXYefgh", SourceRead(2) + TargetRead("XY") + SourceRead(4));
  SetChecksumsIgnored(true);
  RunScene scene("ABCDEFGH", bps);
  EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
  EXPECT_EQ(ReadFile(scene.target), "ABXYEFGH");
  EXPECT_STREQ(PatchVerifiedNote(), "") << "nothing was verified";
  SetChecksumsIgnored(false);
}

TEST(PatchFormatsChecks, LogNamesTheFormatAndListsTheWritingActions) {
  RunScene scene(kSource, Bps(kSource, "abXYabXY", SourceRead(2) + TargetRead("XY") + TargetCopy(4, 0)));
  EXPECT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk) << PatchFailureCause();
  const Bytes log = ReadFile(scene.log);
  char header[160];
  std::snprintf(header, sizeof header, "BPS patch: made for 8 bytes, CRC32 %08X, makes 8 bytes, CRC32 %08X\n",
                Crc(kSource), Crc("abXYabXY"));
  EXPECT_NE(log.find(header), Bytes::npos) << log;
  // The SourceRead writes nothing and has no line; the TargetRead and the
  // TargetCopy have one each, in the IPS record line's form.
  EXPECT_NE(log.find("\xB3  0x00000002  \xB3  No    \xB3      2   \xB3\n"), Bytes::npos);
  EXPECT_NE(log.find("\xB3  0x00000004  \xB3  No    \xB3      4   \xB3\n"), Bytes::npos);
  EXPECT_NE(log.find("Number of patches: 2\n"), Bytes::npos);
  EXPECT_EQ(RecordedEvents(), (std::vector<ProgressEventRecord>{Opening(), Record(2, 2, 0), Record(4, 4, 1)}));
}

// A copier's header: 512 bytes before a console image, in a .smc, .sfc, .fig or
// .swc file of 512 bytes more than a whole number of 32 KiB. A patch made for the
// image alone patches the image after it and keeps the header as it is.
TEST(PatchFormatsChecks, CopierHeaderIsKeptBeforeThePatchedImage) {
  Bytes image(32 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);
  Bytes header(512, '\0');
  header[0] = '\x40';  // a copier's header: its image's size in 8 KiB units, then zeros
  header[8] = '\xAA';
  header[9] = '\xBB';
  Bytes patched = image;
  patched.replace(100, 3, "XYZ");
  const Bytes bps = Bps(image, patched, SourceRead(100) + TargetRead("XYZ") + SourceRead(image.size() - 103));
  const Bytes ups = Ups(image, patched, Num(100) + Xor(image.substr(100, 3), "XYZ") + Bytes(1, '\0'));
  const Bytes grown = image + "TAIL";
  const Bytes bpsGrows = Bps(image, grown, SourceRead(image.size()) + TargetRead("TAIL"));
  Bytes otherImage = image;
  otherImage[5000] ^= 1;
  const struct {
    const char* name;
    const char* file;
    Bytes before;
    Bytes patch;
    PatchResult expected;
    Bytes after;
    int32_t recordAt;  // the first record's offset in the file, after a kept header; 0: no header kept
    const char* logged;  // its offset as the log shows it
  } cases[] = {
      {"BPS on a .smc", "game.smc", header + image, bps, prOk, header + patched, 612, "0x00000264"},
      {"UPS on a .SFC", "GAME.SFC", header + image, ups, prOk, header + patched, 612, "0x00000264"},
      {"BPS on a .fig, growing the image", "game.fig", header + image, bpsGrows, prOk, header + grown, 33280,
       "0x00008200"},
      {"BPS on a .swc", "game.swc", header + image, bps, prOk, header + patched, 612, "0x00000264"},
      {"without the header the same patch applies as ever", "game.smc", image, bps, prOk, patched, 0, ""},
      {"another name holds no header", "game.bin", header + image, bps, prWrongBase, header + image, 0, ""},
      {"another image after the header", "game.smc", header + otherImage, bps, prWrongBase, header + otherImage, 0,
       ""},
      {"a header and the result", "game.smc", header + patched, bps, prAlreadyPatched, header + patched, 0, ""},
      {"UPS is not undone after a header", "game.smc", header + patched, ups, prAlreadyPatched, header + patched, 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / c.file;
    const std::string patch = dir / "hack.bps";
    WriteFile(target, c.before);
    WriteFile(patch, c.patch);
    EXPECT_EQ(Apply(target, patch, 0x0100), c.expected) << PatchFailureCause();
    EXPECT_EQ(ReadFile(target), c.after);
    if (c.expected != prOk) {
      EXPECT_STREQ(PatchVerifiedNote(), "");
      EXPECT_EQ(dir.Names().size(), 2u) << "no log made";
      continue;
    }
    char note[128];
    if (c.recordAt) {
      std::snprintf(note, sizeof note, "The 512-byte copier header was kept.\nThe result was verified: CRC32 %08X.",
                    Crc(c.after.substr(512)));
      // The events and the log give the offsets in the file, after the header.
      ASSERT_GE(RecordedEvents().size(), 2u);
      EXPECT_EQ(RecordedEvents()[1].offset, c.recordAt);
      const Bytes log = ReadFile(target + ".LOG.TXT");
      EXPECT_NE(log.find(Bytes("\xB3  ") + c.logged), Bytes::npos) << log;
      // Its header line says the header was kept, under what the patch makes.
      char makes[128];
      std::snprintf(makes, sizeof makes, ", makes %zu bytes, CRC32 %08X\nThe 512-byte copier header was kept.\n",
                    c.after.size() - 512, Crc(c.after.substr(512)));
      EXPECT_NE(log.find(makes), Bytes::npos) << log;
    } else {
      std::snprintf(note, sizeof note, "The result was verified: CRC32 %08X.", Crc(c.after));
    }
    EXPECT_STREQ(PatchVerifiedNote(), note);
  }
}

// BPS and UPS in and onto archives: the patch entry streamed (read twice, never
// held whole), the target entry read as the original.
TEST(PatchFormatsChecks, FromAndIntoArchives) {
  const Bytes bps = Bps(kSource, "abXYefgh", SourceRead(2) + TargetRead("XY") + SourceRead(4));
  const Bytes ups = Ups(kSource, "abXYefgh", Num(2) + Xor("cd", "XY") + Bytes(1, '\0'));
  const struct {
    const char* name;
    Bytes patch;
    bool zipPatch, zipTarget;
    int method;  // of the patch entry
    Bytes base;  // the target's (entry's) content
    PatchResult expected;
    Bytes after;
  } cases[] = {
      {"deflated BPS entry, plain target", bps, true, false, 8, kSource, prOk, "abXYefgh"},
      {"stored UPS entry, plain target", ups, true, false, 0, kSource, prOk, "abXYefgh"},
      {"plain BPS, ZIP target", bps, false, true, 8, kSource, prOk, "abXYefgh"},
      {"deflated UPS entry, ZIP target", ups, true, true, 8, kSource, prOk, "abXYefgh"},
      {"plain BPS, ZIP target of another base", bps, false, true, 8, "ABCDEFGH", prWrongBase, "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / (c.zipTarget ? "game.zip" : "game.smc");
    const std::string patch = dir / (c.zipPatch ? "hack.zip" : "hack.bin");
    if (c.zipTarget) {
      WriteZip(target, {{"GAME.SMC", c.base}, {"README.TXT", "read me"}});
    } else {
      WriteFile(target, c.base);
    }
    const Bytes archiveBefore = c.zipTarget ? ReadFile(target) : Bytes();
    if (c.zipPatch) {
      WriteZip(patch, {{"README.TXT", "not the patch"}, {"HACK.BPS", c.patch, c.method}, {"LAST.TXT", "last"}});
    } else {
      WriteFile(patch, c.patch);
    }
    EXPECT_EQ(Apply(target, patch), c.expected) << PatchFailureCause();
    if (c.zipTarget) {
      if (c.expected != prOk) {
        EXPECT_EQ(ReadFile(target), archiveBefore) << "a refused run leaves the archive as it was";
      } else {
        const auto entries = ReadZip(target);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].data, c.after);
        EXPECT_EQ(entries[1].data, "read me");
      }
      EXPECT_EQ(dir.Names().size(), 2u) << "no work folder left";
    } else {
      EXPECT_EQ(ReadFile(target), c.after);
    }
  }
}

// ---------------------------------------------------------------------------
// Malformed patches: refused with the bad-patch code and a cause; the file is not
// changed (each fault comes before anything is written). The footers are right,
// so each row is refused for the fault it names, not for its checksum.

TEST(PatchFormatsMalformed, RefusedWithACauseAndNothingChanged) {
  const Bytes ff = Bytes(9, '\x7F') + Bytes(1, '\x7F') + Bytes(1, '\x80');
  const struct {
    const char* why;
    Bytes patch;
  } cases[] = {
      // Five bytes cannot hold a magic and a footer of twelve.
      {"shorter than its footer", "BPS1" + Bytes("\x88\x88\x80", 3)},
      {"UPS shorter than its footer", "UPS1" + Num(8)},
      // The target size's number has no last byte before the footer.
      {"number cut short by the footer", Footed("BPS1" + Num(8) + Bytes("\x01", 1), kSource, kSource)},
      // Ten bytes of 7F and a last 80 is far more than 2^64.
      {"size larger than 64 bits", Footed("BPS1" + Num(8) + ff + Num(0), kSource, kSource)},
      {"size larger than a file can be", Footed("BPS1" + Num(8) + Num(uint64_t{1} << 63) + Num(0), kSource, kSource)},
      {"metadata longer than the patch", Footed("BPS1" + Num(8) + Num(8) + Num(100) + "meta", kSource, kSource)},
      {"SourceCopy before the source's start", Bps(kSource, kSource, SourceCopy(8, -1))},
      {"SourceCopy past the source's end", Bps(kSource, kSource, SourceCopy(4, 6) + SourceRead(4))},
      {"TargetCopy at the write position", Bps(kSource, kSource, SourceRead(2) + TargetCopy(6, 2))},
      {"TargetCopy past the write position", Bps(kSource, kSource, SourceRead(2) + TargetCopy(6, 5))},
      {"TargetCopy before the target's start", Bps(kSource, kSource, SourceRead(2) + TargetCopy(6, -1))},
      {"SourceRead past the source's end", Bps(kSource, "abcdefghij", SourceRead(10))},
      {"action past the target's size", Bps(kSource, "abc", SourceRead(4))},
      {"actions end before the target's size", Bps(kSource, "abcd", SourceRead(2))},
      {"TargetRead running into the footer", Footed("BPS1" + Num(8) + Num(8) + Num(0) + Num(7 << 2 | 1) + "ab", kSource,
                                                     kSource)},
      {"UPS hunk past the target's size", Ups(kSource, "abcd", Num(3) + "xy" + Bytes(1, '\0'))},
      {"UPS hunk starting past the target's size", Ups(kSource, "abcd", Num(5) + "x" + Bytes(1, '\0'))},
      {"UPS hunk without its zero", Ups(kSource, kSource, Num(0) + "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene(kSource, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prBadPatch);
    EXPECT_STRNE(PatchFailureCause(), "");
    EXPECT_EQ(ReadFile(scene.target), kSource);
  }
}

}  // namespace
