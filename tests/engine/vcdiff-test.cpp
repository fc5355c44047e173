// VCDIFF through ApplyPatch: hand-assembled windows for each instruction, address
// mode and segment kind (bytes checked by eye, the result written out beside
// them); patches made by xdelta3, an independent encoder, in each of its modes,
// compared byte for byte with the file they were made from; the checks a run
// makes without a whole-file checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "VcdiffBuilder.h"

using namespace testfiles;
using namespace enginetest;
using namespace vcdiff;

namespace {

// Checks the VCDIFF decoder through Apply on a RunScene whose target starts as kBase, the 16 bytes
// "a" to "p". Win and Over build windows that Patch joins into a whole patch. The table-driven
// tests loop over named rows under SCOPED_TRACE, each on a fresh scene, and compare either the
// whole file or the result code and cause text, with refusals also requiring the file to stay
// kBase. The xdelta3 tests shell out to encode real patches and are skipped when the tool is
// absent. SetChecksumsIgnored is process-wide state, switched on for one block and back off before
// that block ends.
const Bytes kBase = "abcdefghijklmnop";

// Every window gets kAdler in its indicator beside the segment bits; segmentSize and segmentAt
// default to 0 for windows with no segment.
Window Win(const Bytes& output, const Bytes& data, const Bytes& inst, const Bytes& addr = "",
           uint8_t segment = 0, uint64_t segmentSize = 0, uint64_t segmentAt = 0) {
  Window w;
  w.indicator = static_cast<uint8_t>(kAdler | segment);
  w.segmentSize = segmentSize;
  w.segmentAt = segmentAt;
  w.output = output;
  w.data = data;
  w.inst = inst;
  w.addr = addr;
  return w;
}

// A window over the whole base, making `output`.
Window Over(const Bytes& output, const Bytes& data, const Bytes& inst, const Bytes& addr) {
  // kBase.size() is 16, so the segment covers source offsets 0 to 15 and the window's own output
  // starts at address 16, as the HERE row relies on.
  return Win(output, data, inst, addr, kSource, kBase.size(), 0);
}

TEST(VcdiffApply, HandAssembledWindowsBuildTheTarget) {
  // In the "size given apart" row, 20 is past the sizes the default table's ADD codes carry (1 to
  // 17), so the size follows the opcode as its own integer.
  const struct {
    const char* name;
    // In the overlapping row, ADD "ab" then COPY 6 from address 0 with no segment: the copy reads
    // bytes it has only just written, so positions 2 to 7 take 0 to 5, giving "abababab".
    Bytes patch;
    // This is the whole file after the run, not the last window: in the VCD_TARGET row the first
    // window's "hello" stays ahead of "hello!".
    Bytes expected;
  } cases[] = {
      {"ADD only, the file cut to it", Patch({Win("XYZ", "XYZ", AddCode(3))}), "XYZ"},
      {"RUN", Patch({Win("zzzzzz", "z", RunCode(6))}), "zzzzzz"},
      {"ADD of a size given apart", Patch({Win(Bytes(20, 'q'), Bytes(20, 'q'), AddCode(20))}), Bytes(20, 'q')},
      // COPY 4 from 0, ADD "XY", COPY 10 from 6: the unchanged stretches in place.
      {"COPY from the source (SELF)", Patch({Over("abcdXYghijklmnop", "XY", CopyCode(4, 0) + AddCode(2) + CopyCode(10, 0),
                                                  Int(0) + Int(6))}),
       "abcdXYghijklmnop"},
      // After ADD "Q" the address space is at 17: HERE 9 is the source's 8, "ijkl".
      {"COPY HERE", Patch({Over("Qijkl", "Q", AddCode(1) + CopyCode(4, 1), Int(9))}), "Qijkl"},
      // SELF 2 puts 2 in near[0]; NEAR mode 2 adds 4 to it: 6, "ghij".
      {"COPY NEAR", Patch({Over("cdefghij", "", CopyCode(4, 0) + CopyCode(4, 2), Int(2) + Int(4))}), "cdefghij"},
      // SELF 3 puts 3 in same[3]; SAME mode 6 with byte 3 finds it again.
      {"COPY SAME", Patch({Over("defgdefg", "", CopyCode(4, 0) + CopyCode(4, 6), Int(3) + Bytes(1, '\x03'))}), "defgdefg"},
      // ADD then COPY 4 with the default table's double code 163 (ADD 1, COPY 4 mode 0).
      {"double code ADD+COPY", Patch({Over("Zabcd", "Z", Bytes(1, '\xA3'), Int(0))}), "Zabcd"},
      {"COPY of the window's own output, overlapping", Patch({Win("abababab", "ab", AddCode(2) + CopyCode(6, 0), Int(0))}),
       "abababab"},
      // Segment "mnop" at 12: COPY 6 from 2 reads "op", then the output's own "op", "op".
      {"COPY from the segment on into the output",
       Patch({Win("opopop", "", CopyCode(6, 0), Int(2), kSource, 4, 12)}), "opopop"},
      {"segment at an offset of the source", Patch({Win("ijklmnop", "", CopyCode(8, 0), Int(0), kSource, 8, 8)}),
       "ijklmnop"},
      {"the file grows", Patch({Over(kBase + "++", "++", CopyCode(16, 0) + AddCode(2), Int(0))}), kBase + "++"},
      // The second window's segment is the first window's output.
      {"VCD_TARGET segment",
       Patch({Win("hello", "hello", AddCode(5)), Win("hello!", "!", CopyCode(5, 0) + AddCode(1), Int(0), kTarget, 5, 0)}),
       "hellohello!"},
      {"application header skipped", Patch({Win("XYZ", "XYZ", AddCode(3))}, 0x04, Int(5) + "a//b/"), "XYZ"},
      // LZMA named in the header, no section compressed.
      {"compressor named, unused", Patch({Win("XYZ", "XYZ", AddCode(3))}, 0x01, Bytes(1, '\x02')), "XYZ"},
      {"empty window empties the file", Patch({Win("", "", "")}), ""},
  };
  // Each row gets a fresh RunScene on kBase, so no row sees what an earlier one left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(kBase, c.patch);
    // PatchFailureCause is streamed so that a failed row shows why it was refused.
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
    EXPECT_EQ(ReadFile(scene.target), c.expected);
  }
}

// LZMA sections as xdelta writes them: each kind of section one stream across the
// windows; a window may leave a kind uncompressed.
TEST(VcdiffApply, LzmaSectionsRunOnAcrossWindows) {
  // One LzmaPieces compresses all three windows in the order they appear in the patch, so each
  // section kind forms one stream running across them.
  LzmaPieces lzma;
  const Window first = Over("abcdXYghijklmnop", "XY", CopyCode(4, 0) + AddCode(2) + CopyCode(10, 0), Int(0) + Int(6));
  // ADD "hello " writes six bytes, then COPY 5 from address 0 of a window with no segment reads
  // back "hello", giving "hello hello".
  const Window second = Win("hello hello", "hello ", AddCode(6) + CopyCode(5, 0), Int(0));
  const Window third = Win("zzzz", "z", RunCode(4));
  const Bytes patch = Patch({lzma.Compress(first), lzma.Compress(second, 5), lzma.Compress(third)}, 0x01,
                            Bytes(1, '\x02'));
  RunScene scene(kBase, patch);
  EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
  // 16 + 11 + 4 bytes: the three windows' outputs one after another, 31 in all.
  EXPECT_EQ(ReadFile(scene.target), "abcdXYghijklmnophello hellozzzz");
}

// Patches refused with the bad-patch code and a cause; the file as it was: the
// whole patch is read and its instructions checked before anything changes.
TEST(VcdiffApply, RefusedWithACause) {
  // A whole, valid window's bytes, so the "window cut short" row can drop exactly its last byte.
  const Bytes ok = WindowBytes(Win("XYZ", "XYZ", AddCode(3)));
  const struct {
    const char* name;
    // In the raw rows, Int values follow the same six header bytes; the 32 MiB row declares a data
    // section of 40 << 20 = 41943040 bytes, above 32 MiB's 33554432, and the 64-bit row's ten 0xFF
    // bytes and final 0x01 are eleven seven-bit digits, 77 bits.
    Bytes patch;
    // A phrase searched for in PatchFailureCause(), not the whole message.
    const char* cause;
  } cases[] = {
      {"custom code table", Patch({}, 0x02), "its own instruction code table"},
      {"no window", Patch({}), "the patch ends before its first window"},
      {"DJW sections", Patch({[] {
                               Window w = Win("XYZ", "XYZ", AddCode(3));
                               w.compressed = 1;
                               return w;
                             }()},
                             0x01, Bytes(1, '\x01')),
       "DJW"},
      {"FGK sections", Patch({[] {
                               Window w = Win("XYZ", "XYZ", AddCode(3));
                               w.compressed = 2;
                               return w;
                             }()},
                             0x01, Bytes(1, '\x10')),
       "FGK"},
      {"compressed without a compressor", Patch({[] {
                                                  // The same window as the DJW row, but the header
                                                  // names no compressor, so the refusal is for a
                                                  // section marked compressed with nothing to undo it.
                                                  Window w = Win("XYZ", "XYZ", AddCode(3));
                                                  w.compressed = 1;
                                                  return w;
                                                }()}),
       "names no compressor"},
      {"window cut short", Patch({}) + ok.substr(0, ok.size() - 1), "ends inside"},
      {"segment and target segment both", Patch({Win("", "", "", "", kSource | kTarget, 1, 0)}), "both"},
      {"target segment not yet written", Patch({Win("a", "", CopyCode(4, 0), Int(0), kTarget, 4, 0)}), "not yet written"},
      {"window larger than VCDIFF allows",
       Bytes("\xD6\xC3\xC4\x00\x00\x00", 6) + Int(11) + Int(uint64_t{1} << 33) + Bytes(4, '\0'), "larger than VCDIFF"},
      {"sections past 32 MiB", Bytes("\xD6\xC3\xC4\x00\x00\x00", 6) + Int(13) + Int(1) + Bytes(1, '\0') +
                                   Int(uint64_t{40} << 20) + Int(0) + Int(0),
       "more than 32 MiB"},
      {"integer beyond 64 bits", Bytes("\xD6\xC3\xC4\x00\x00\x00", 6) + Bytes(10, '\xFF') + Bytes(1, '\x01'),
       "larger than 64 bits"},
      {"sizes not adding up", Bytes("\xD6\xC3\xC4\x00\x00\x00", 6) + Int(9) + Int(1) + Bytes(1, '\0') + Int(1) +
                                  Int(1) + Int(0) + "a" + Bytes(1, '\x02'),
       "do not add up"},
      {"COPY past what is decoded", Patch({Win("abcd", "", CopyCode(4, 0), Int(0))}), "at or past what the window"},
      {"ADD past the data", Patch({Win("XYZ", "XY", AddCode(3))}), "past the window's data"},
      {"instructions past the window", Patch({Win("XY", "XYZ", AddCode(3))}), "past its window's end"},
      {"instructions short of the window", Patch({Win("XYZW", "XYZ", AddCode(3))}), "end before its size"},
      {"data left over", Patch({Win("XY", "XYZ", AddCode(2))}), "more than its instructions use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(kBase, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prBadPatch);
    // Each refusal must carry its own cause, so a row refused for some other reason still fails
    // here.
    EXPECT_NE(std::string(PatchFailureCause()).find(c.cause), std::string::npos) << PatchFailureCause();
    EXPECT_EQ(ReadFile(scene.target), kBase);
  }
}

TEST(VcdiffChecks, WrongBaseAndWindowChecksums) {
  // The same window as the SELF row: it reads all 16 bytes of the file it was made for.
  const Bytes patch = Patch({Over("abcdXYghijklmnop", "XY", CopyCode(4, 0) + AddCode(2) + CopyCode(10, 0),
                                  Int(0) + Int(6))});
  {
    SCOPED_TRACE("shorter than what the patch reads: refused before anything changes");
    // 8 bytes where the window's segment spans 16: refused as the wrong base before any write.
    RunScene scene("abcdefgh", patch);
    EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), prWrongBase);
    // STREQ: here the whole message is fixed, both sizes included.
    EXPECT_STREQ(PatchFailureCause(), "the file is 8 bytes; the patch reads 16 bytes of the file it was made for");
    EXPECT_EQ(ReadFile(scene.target), "abcdefgh");
    // Only the two files RunScene made remain; the run leaves nothing of its own behind after this
    // refusal.
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"}));
  }
  {
    SCOPED_TRACE("another file of the same size: the window's Adler-32 fails");
    // The same 16-byte length, so the size check passes and only window 0's Adler-32 tells the
    // files apart.
    RunScene scene("ABCDEFGHIJKLMNOP", patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prResultMismatch);
    EXPECT_NE(std::string(PatchFailureCause()).find("window 0's Adler-32 is "), std::string::npos);
    EXPECT_NE(std::string(PatchFailureCause()).find(": the file is probably not the one the patch was made for"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("the same with checksums ignored");
    // Process-wide: it is turned back off at the end of the block, and EXPECT failures do not
    // return early, so later tests run with checks again.
    SetChecksumsIgnored(true);
    RunScene scene("ABCDEFGHIJKLMNOP", patch);
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
    // COPY 4 from 0 gives "ABCD", ADD gives "XY", COPY 10 from 6 gives "GHIJKLMNOP": the same
    // instructions over the other file's bytes.
    EXPECT_EQ(ReadFile(scene.target), "ABCDXYGHIJKLMNOP");
    SetChecksumsIgnored(false);
  }
}

TEST(VcdiffChecks, LogAndEventsListOnlyWhatIsWritten) {
  // The COPYs in place write nothing; the ADD is one record; the RUN of "m"s over
  // "mnop" writes only the three bytes that differ, as one record.
  RunScene scene(kBase, Patch({Over("abcdXYghijklmmmm", "XYm", CopyCode(4, 0) + AddCode(2) + CopyCode(6, 0) + RunCode(4),
                                    Int(0) + Int(6))}));
  EXPECT_EQ(Apply(scene.target, scene.patch, 0x0100), prOk) << PatchFailureCause();
  EXPECT_EQ(ReadFile(scene.target), "abcdXYghijklmmmm");
  const Bytes log = ReadFile(scene.log);
  // 16 in and 16 out: the segment is all of kBase and the output is the same length.
  EXPECT_NE(log.find("VCDIFF patch: reads 16 bytes of the file, makes 16 bytes\n"), Bytes::npos) << log;
  // One log line per write, with offset and size: 0x00000004 with 2 for the ADD, 0x0000000C (12)
  // with 4 for the RUN; the COPYs in place add none.
  EXPECT_NE(log.find("\xB3  0x00000004  \xB3  No    \xB3      2   \xB3\n"), Bytes::npos) << log;
  EXPECT_NE(log.find("\xB3  0x0000000C  \xB3  Yes   \xB3      4   \xB3\n"), Bytes::npos) << log;
  // Two records in all, the same two that follow Opening() in the events.
  EXPECT_NE(log.find("Number of patches: 2\n"), Bytes::npos);
  EXPECT_EQ(RecordedEvents(), (std::vector<ProgressEventRecord>{Opening(), Record(4, 2, 0), Record(12, 4, 1)}));
}

// ---------------------------------------------------------------------------
// Patches made by xdelta3 (Debian's, a test tool: script/bootstrap installs it).

bool HaveXdelta() { return std::system("xdelta3 -V >/dev/null 2>&1") == 0; }

// A base of noise and text; the target changes bytes, inserts, deletes and moves
// a block, so that every kind of instruction occurs.
Bytes MakeBase(size_t size, uint32_t seed) {
  Bytes base = NoiseBytes(size, seed);
  // Every 4096 bytes, while 64 more fit before the end, 64 bytes become one letter cycling from
  // 'a': offset 8192 gets 'c', and offset 106496 (26 × 4096) gets 'a' again.
  for (size_t at = 0; at + 64 < size; at += 4096) base.replace(at, 64, Bytes(64, static_cast<char>('a' + at / 4096 % 26)));
  return base;
}

Bytes MakeTarget(const Bytes& base) {
  Bytes t = base;
  // For 600000 bytes there are eight flips, at offsets 1000, 78777 and so on up to 545439.
  for (size_t at = 1000; at < t.size(); at += 77777) t[at] = static_cast<char>(t[at] ^ 0x5A);
  t.insert(t.size() / 3, "an insertion of some text, and more text, and more text");
  t.erase(t.size() / 2, 300);
  const Bytes block = t.substr(t.size() / 5, 5000);
  // For a 600000-byte base: the 55-byte text goes in at 200000, making 600055; 300 bytes go at
  // 300027, leaving 599755; the 5000-byte block from 119951 and 3000 'z's follow, 607755 in all.
  t += block + Bytes(3000, 'z');
  return t;
}

TEST(VcdiffXdelta, PatchesMadeByXdeltaGiveItsTarget) {
  if (!HaveXdelta()) GTEST_SKIP() << "xdelta3 is not installed (script/bootstrap)";
  const Bytes base = MakeBase(600000, 7);
  const Bytes target = MakeTarget(base);
  // 1600000 bytes, so that -B 524288 gives a source window smaller than the file.
  const Bytes large = MakeBase(1600000, 8);
  const Bytes text = [] {
    Bytes t;
    // The lines repeat every 97, so most of the text can copy from earlier in itself.
    for (int i = 0; t.size() < 200000; ++i) t += "line " + std::to_string(i % 97) + " of a text that repeats\n";
    return t;
  }();
  const struct {
    const char* name;
    const char* options;
    Bytes base, target;
    PatchResult expected;
    const char* cause;
  } cases[] = {
      {"defaults (LZMA)", "", base, target, prOk, ""},
      {"-S none", "-S none", base, target, prOk, ""},
      {"-0", "-0", base, target, prOk, ""},
      {"-9", "-9", base, target, prOk, ""},
      {"-B: a source window smaller than the file", "-B 524288", large, MakeTarget(large), prOk, ""},
      {"-W: a target of many windows", "-W 16384", base, target, prOk, ""},
      {"a smaller target", "", target, base.substr(0, 100000), prOk, ""},
      {"no source", "", "", text, prOk, ""},
      {"text onto noise, LZMA on every section", "", base.substr(0, 50000), text, prOk, ""},
      {"-S djw", "-S djw", "", text, prBadPatch, "compressed with DJW (xdelta's static Huffman coder)"},
      {"-S fgk", "-S fgk", "", text, prBadPatch, "compressed with FGK (xdelta's adaptive Huffman coder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "base", c.base);
    WriteFile(dir / "target", c.target);
    // No -s when the base is empty, which makes a patch with no source; game.iso is still written,
    // empty.
    const std::string source = c.base.empty() ? "" : " -s '" + dir / "base" + "'";
    // -e encodes, -f lets it overwrite, -q silences it; the paths go in single quotes.
    const std::string command = std::string("xdelta3 -e -f -q ") + c.options + source + " '" + dir / "target" + "' '" +
                                dir / "hack.xdelta" + "'";
    // ASSERT ends the test if encoding fails, so no row goes on to apply a missing patch.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    WriteFile(dir / "game.iso", c.base);
    EXPECT_EQ(Apply(dir / "game.iso", dir / "hack.xdelta"), c.expected) << PatchFailureCause();
    // Rows expected to succeed have an empty cause, and find("") always returns 0, so this check
    // binds only on refused rows.
    EXPECT_NE(std::string(PatchFailureCause()).find(c.cause), std::string::npos) << PatchFailureCause();
    // EXPECT_TRUE of == keeps a failure from printing both large buffers, which EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(dir / "game.iso") == (c.expected == prOk ? c.target : c.base)) << "not byte for byte";
  }
}

TEST(VcdiffXdelta, FromAndIntoArchives) {
  if (!HaveXdelta()) GTEST_SKIP() << "xdelta3 is not installed (script/bootstrap)";
  TempFolder dir;
  const Bytes base = MakeBase(200000, 3);
  const Bytes target = MakeTarget(base);
  WriteFile(dir / "base", base);
  WriteFile(dir / "target", target);
  // Default options, as in the first row of the previous test.
  const std::string command = "xdelta3 -e -f -q -s '" + dir / "base" + "' '" + dir / "target" + "' '" + dir / "p" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The same patch bytes go into the ZIP in the first block and are applied as a plain file in the
  // second.
  const Bytes patch = ReadFile(dir / "p");
  {
    SCOPED_TRACE("deflated entry, plain target");
    WriteFile(dir / "game.iso", base);
    // Not the last entry: told by its name.
    WriteZip(dir / "hack.zip", {{"README.TXT", "read me"}, {"HACK.XDELTA", patch, 8}, {"LAST.TXT", "last"}});
    EXPECT_EQ(Apply(dir / "game.iso", dir / "hack.zip"), prOk) << PatchFailureCause();
    EXPECT_TRUE(ReadFile(dir / "game.iso") == target);
  }
  {
    SCOPED_TRACE("plain patch, ZIP target");
    // GAME.ISO is the first entry, so entries[0] is the one checked against the target.
    WriteZip(dir / "game.zip", {{"GAME.ISO", base}, {"README.TXT", "read me"}});
    EXPECT_EQ(Apply(dir / "game.zip", dir / "p"), prOk) << PatchFailureCause();
    const auto entries = ReadZip(dir / "game.zip");
    ASSERT_EQ(entries.size(), 2u);
    // == under EXPECT_TRUE, for the same reason as in the previous test.
    EXPECT_TRUE(entries[0].data == target);
  }
}

}  // namespace
