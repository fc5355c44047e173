// PPF 1.0, 2.0 and 3.0 through ApplyPatch and DescribePatch: what the records do to
// the target, the block check and PPF2's size refusing a wrong base before
// anything changes, the undo data and the file_id.diz skipped, the log's header
// line, ZIP patches and targets, and the patches the reader refuses. Every patch
// is assembled by hand from the fields the PPF documents list, in order, so that
// its bytes can be checked by eye.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;
using namespace enginetest;

namespace {

// Little-endian fields of `bytes` bytes.
Bytes Le(uint64_t value, int bytes) {
  // Each pass takes byte i of the value, lowest first, so Le(0x9320, 4) gives 20 93 00 00 and
  // Le(3, 2) gives 03 00.
  Bytes out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The 50-byte description, padded with spaces.
Bytes Desc(const std::string& text) { return text + Bytes(50 - text.size(), ' '); }

// The PPF1 header is the magic, encoding byte 0 and the 50-byte description, 56 bytes in all, with
// the records right after; it carries no size and no block.
Bytes Ppf1(const std::string& description, const Bytes& records) { return "PPF10" + Bytes(1, '\0') + Desc(description) + records; }

// After the 56 bytes come the target's size as four little-endian bytes, then the block, then the
// records; the encoding byte is 1 for PPF2.
Bytes Ppf2(const std::string& description, uint32_t inputSize, const Bytes& block, const Bytes& records) {
  return "PPF20" + Bytes(1, '\1') + Desc(description) + Le(inputSize, 4) + block + records;
}

// Image type 0 (BIN) or 1 (GI); the block is given when the block check is on.
Bytes Ppf3(const std::string& description, int imageType, const Bytes& block, bool undo, const Bytes& records) {
  // After the description come four bytes: image type, block-check flag, undo flag and a zero. The
  // flag is set only when a block is passed, so an empty block gives flag 0 and no block bytes.
  return "PPF30" + Bytes(1, '\2') + Desc(description) + Bytes(1, static_cast<char>(imageType)) +
         Bytes(1, block.empty() ? '\0' : '\1') + Bytes(1, undo ? '\1' : '\0') + Bytes(1, '\0') + block + records;
}

// A record: offset, length byte, data (PPF1/PPF2: 4-byte offsets; PPF3: 8).
Bytes Rec4(uint32_t offset, const Bytes& data) { return Le(offset, 4) + Bytes(1, static_cast<char>(data.size())) + data; }
// Undo bytes follow the data with no length of their own. The cases pass as many as the data has,
// such as three original bytes for "NEW"; a shorter one is refused as running past the patch's
// end.
Bytes Rec8(uint64_t offset, const Bytes& data, const Bytes& undo = "") {
  return Le(offset, 8) + Bytes(1, static_cast<char>(data.size())) + data + undo;
}

// The trailing file_id.diz; its length field is 4 bytes in PPF2, 2 in PPF3.
Bytes Diz(const Bytes& text, int lengthBytes) {
  // The markers are 18 and 16 bytes, so Diz("diz", 2) is 18 + 3 + 16 + 2 = 39 bytes. The length
  // comes last, and the malformed cases show it is read to find the text's start from the patch's
  // end.
  return "@BEGIN_FILE_ID.DIZ" + text + "@END_FILE_ID.DIZ" + Le(text.size(), lengthBytes);
}

const Bytes kSmall = "abcdefgh";

// A CD image long enough for both block checks: 40 KiB of i * 7 % 251.
Bytes Image() {
  // 40 × 1024 = 40,960 bytes reaches past the BIN block's end at 0x9320 + 1024 = 0x9720 (38,688),
  // which the checks need.
  Bytes image(40 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);
  return image;
}
const Bytes kImage = Image();
// The 1024 bytes a BIN image is checked on at 0x9320 and a GI image at 0x80A0, as the causes and
// details strings below show; patches carry them as they were.
const Bytes kBinBlock = kImage.substr(0x9320, 1024);
const Bytes kGiBlock = kImage.substr(0x80A0, 1024);

// The image is taken by value, so the result is a changed copy; nesting two calls makes two
// changes.
Bytes Changed(Bytes image, size_t at, const Bytes& data) { return image.replace(at, data.size(), data); }

struct ApplyCase {
  const char* name;
  Bytes target;
  Bytes patch;
  Bytes expected;
};

TEST(PpfApply, RecordsOfEachVersionChangeTheTarget) {
  const ApplyCase cases[] = {
      // 50 4F 46 31 30 | 00 | "tiny" and 46 spaces | 02 00 00 00 | 03 | "XYZ"
      {"PPF1 record", kSmall, Bytes("PPF10\0tiny", 10) + Bytes(46, ' ') + Bytes("\x02\x00\x00\x00\x03XYZ", 8),
       "abXYZfgh"},
      // Length 0: a run, value 'z', count 3 (PPF1's document).
      {"PPF1 run", kSmall, Ppf1("run", Bytes("\x01\x00\x00\x00\x00z\x03", 7)), "azzzefgh"},
      {"PPF1 record past the end grows the file", kSmall, Ppf1("grow", Rec4(10, "Q")), kSmall + Bytes(2, '\0') + "Q"},
      {"PPF2 with its block check", kImage, Ppf2("v2", kImage.size(), kBinBlock, Rec4(0x10, "XY") + Rec4(0x9330, "W")),
       Changed(Changed(kImage, 0x10, "XY"), 0x9330, "W")},
      {"PPF2 file_id.diz skipped", kImage,
       Ppf2("v2", kImage.size(), kBinBlock, Rec4(0x20, "Q") + Diz("Greetings\r\nto all", 4)),
       Changed(kImage, 0x20, "Q")},
      {"PPF2 empty record changes nothing", kImage,
       Ppf2("v2", kImage.size(), kBinBlock, Rec4(0x30, "") + Rec4(0x31, "R")), Changed(kImage, 0x31, "R")},
      {"PPF3 BIN, block check, undo data skipped, diz skipped", kImage,
       Ppf3("v3", 0, kBinBlock, true, Rec8(0x100, "NEW", kImage.substr(0x100, 3)) + Diz("diz", 2)),
       Changed(kImage, 0x100, "NEW")},
      // A GI image is checked at 0x80A0: a change at 0x9320 is none of its business.
      {"PPF3 GI checks 0x80A0", Changed(kImage, 0x9320, "other"),
       Ppf3("gi", 1, kGiBlock, false, Rec8(0x8000, "G")), Changed(Changed(kImage, 0x9320, "other"), 0x8000, "G")},
      {"PPF3 without block check", kSmall, Ppf3("plain", 0, "", false, Rec8(7, "H") + Rec8(0, "A")), "AbcdefgH"},
      // 64-bit offsets: 00 01 00 00 00 00 00 00 is 256.
      {"PPF3 eight-byte offset", kSmall, Ppf3("far", 0, "", false, Rec8(256, "E")), kSmall + Bytes(248, '\0') + "E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(c.target, c.patch);
    // The cause is printed only when the run fails, to tell why.
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
    EXPECT_EQ(ReadFile(scene.target), c.expected);
    EXPECT_STREQ(PatchVerifiedNote(), "") << "PPF has no result checksum to verify";
  }
}

// The block check and PPF2's size: refused before the backup, the log and any
// write; the cause tells what differs.
TEST(PpfChecks, WrongBaseIsRefusedBeforeAnythingChanges) {
  const Bytes record = Rec4(0x10, "XY");
  const struct {
    const char* name;
    Bytes target;
    Bytes patch;
    const char* cause;
  } cases[] = {
      {"PPF2 of another size", kImage + "x", Ppf2("v2", kImage.size(), kBinBlock, record),
       "the file is 40961 bytes; the patch was made for 40960 bytes"},
      {"PPF2 block differs", Changed(kImage, 0x9325, "?"), Ppf2("v2", kImage.size(), kBinBlock, record),
       "the 1024 bytes at 0x9320 are not the ones the patch was made for (first at 0x9325)"},
      {"PPF3 BIN block differs", Changed(kImage, 0x9720 - 1, "?"), Ppf3("v3", 0, kBinBlock, false, Rec8(0x10, "XY")),
       "(first at 0x971F)"},
      {"PPF3 GI block differs", Changed(kImage, 0x80A0, "?"), Ppf3("gi", 1, kGiBlock, false, Rec8(0x10, "XY")),
       "the 1024 bytes at 0x80A0 are not"},
      {"PPF3 file too short for its block", kImage.substr(0, 0x9320 + 1000), Ppf3("v3", 0, kBinBlock, false, Rec8(0x10, "XY")),
       "the file is 38664 bytes, too short for the 1024 bytes at 0x9320 the patch checks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene scene(c.target, c.patch);
    // Flags 0x0101 ask for the backup and the log, as in the log tests. With both asked for, the
    // directory check below shows the refusal came before either was made.
    EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), prWrongBase);
    EXPECT_NE(std::string(PatchFailureCause()).find(c.cause), std::string::npos) << PatchFailureCause();
    // Worked sizes: kImage + "x" is 40,961 bytes; 0x9720 - 1 = 0x971F is the BIN block's last
    // byte; 0x9320 + 1000 = 38,664 bytes ends 24 bytes short of the block.
    EXPECT_EQ(ReadFile(scene.target), c.target);
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"})) << "no backup or log made";
    // Asked to, the patch is applied whatever its block check says.
    SetChecksumsIgnored(true);
    EXPECT_EQ(Apply(scene.target, scene.patch), prOk) << PatchFailureCause();
    SetChecksumsIgnored(false);
    EXPECT_EQ(ReadFile(scene.target).substr(0x10, 2), "XY");
  }
}

TEST(PpfChecks, BackupLogAndEventsAsForEveryFormat) {
  // The second record, at 0x20000, lies past the 0xA000-byte image, so the file grows; its undo
  // data is a single zero byte.
  RunScene scene(kImage, Ppf3("Translation 1.1", 0, kBinBlock, true,
                              Rec8(0x9330, "AB", kImage.substr(0x9330, 2)) + Rec8(0x20000, "C", Bytes(1, '\0')) +
                                  Diz("x", 2)));
  EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), prOk) << PatchFailureCause();
  EXPECT_TRUE(ReadFile(scene.backup) == kImage) << "the backup holds the image as it was";
  const Bytes log = ReadFile(scene.log);
  EXPECT_NE(log.find("PPF3 patch: \"Translation 1.1\", BIN image, block check at 0x9320, undo data (skipped)\n"),
            Bytes::npos)
      << log;
  // Record lines have the same columns as the IPS log, with 0xB3 as the code page 437 vertical
  // bar.
  EXPECT_NE(log.find("\xB3  0x00009330  \xB3  No    \xB3      2   \xB3\n"), Bytes::npos) << log;
  EXPECT_NE(log.find("\xB3  0x00020000  \xB3  No    \xB3      1   \xB3\n"), Bytes::npos) << log;
  EXPECT_NE(log.find("Number of patches: 2\n"), Bytes::npos);
  EXPECT_EQ(ReadFile(scene.target).substr(0x9330, 2), "AB") << "the data written, not the undo data after it";
  // Record events carry the offset, length and index of each record, counted from 0, after the
  // opening and backup events.
  EXPECT_EQ(RecordedEvents(),
            (std::vector<ProgressEventRecord>{Opening(), BackupEvent(), Record(0x9330, 2, 0), Record(0x20000, 1, 1)}));
}

TEST(PpfChecks, FromAndIntoArchives) {
  // The diz inside the archived patch must be skipped just as in a plain one.
  const Bytes patch = Ppf3("zip", 0, kBinBlock, false, Rec8(0x40, "ZIP") + Diz("in a zip", 2));
  const Bytes patched = Changed(kImage, 0x40, "ZIP");
  const struct {
    const char* name;
    bool zipPatch, zipTarget;
    Bytes base;
    PatchResult expected;
  } cases[] = {
      {"deflated PPF entry, plain target", true, false, kImage, prOk},
      {"plain PPF, ZIP target", false, true, kImage, prOk},
      {"PPF entry, ZIP target", true, true, kImage, prOk},
      {"ZIP target of another base", false, true, Changed(kImage, 0x9400, "?"), prWrongBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string target = dir / (c.zipTarget ? "game.zip" : "game.bin");
    const std::string patchPath = dir / (c.zipPatch ? "hack.zip" : "hack.ppf");
    if (c.zipTarget) {
      WriteZip(target, {{"GAME.BIN", c.base}, {"README.TXT", "read me"}});
    } else {
      WriteFile(target, c.base);
    }
    const Bytes before = ReadFile(target);
    if (c.zipPatch) {
      // The PPF entry sits between two other entries, so the reader has to pick it out of the
      // archive rather than take the first or the last.
      WriteZip(patchPath, {{"README.TXT", "not the patch"}, {"HACK.PPF", patch}, {"LAST.TXT", "last"}});
    } else {
      WriteFile(patchPath, patch);
    }
    EXPECT_EQ(Apply(target, patchPath), c.expected) << PatchFailureCause();
    if (c.expected != prOk) {
      EXPECT_EQ(ReadFile(target), before);
    } else if (c.zipTarget) {
      const auto entries = ReadZip(target);
      ASSERT_EQ(entries.size(), 2u);
      // The first entry is GAME.BIN as written; README.TXT is still there as the second of the two
      // entries.
      EXPECT_EQ(entries[0].data, patched);
    } else {
      EXPECT_EQ(ReadFile(target), patched);
    }
    // Default flags ask for no backup or log, so only the target and the patch should remain in
    // the folder.
    EXPECT_EQ(dir.Names().size(), 2u) << "nothing left beside the files";
  }
}

TEST(PpfInfo, DescribesThePatchAndTellsTheBase) {
  const struct {
    const char* name;
    Bytes patch;
    Bytes file;  // empty: none given
    const char* details;
    PatchVerdict verdict;
  } cases[] = {
      {"PPF1", Ppf1("Old \x01 hack", Rec4(0, "A")), "", "PPF1 patch: \"Old ? hack\"", pvNone},
      {"PPF2, right base", Ppf2("Fix", kImage.size(), kBinBlock, Rec4(0, "A")), kImage,
       "PPF2 patch: \"Fix\", made for 40960 bytes, block check at 0x9320", pvRightBase},
      {"PPF3 GI, wrong base", Ppf3("DVD", 1, kGiBlock, false, ""), Changed(kImage, 0x80A1, "?"),
       "PPF3 patch: \"DVD\", GI image, block check at 0x80A0", pvWrongBase},
      {"PPF3 without block check", Ppf3("", 0, "", true, Rec8(0, "A", "a")), kSmall,
       "PPF3 patch: \"\", BIN image, no block check, undo data (skipped)", pvNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir / "hack.ppf", c.patch);
    // An empty c.file still writes an empty game.bin, but nullptr is passed as the base, so the
    // verdict is made without a file.
    WriteFile(dir / "game.bin", c.file);
    std::string patchPath = dir / "hack.ppf";
    const std::string file = dir / "game.bin";
    PatchDescription d;
    ASSERT_EQ(DescribePatch(patchPath.data(), c.file.empty() ? nullptr : file.c_str(), d), prOk) << PatchFailureCause();
    // The format is taken from the fourth character of the case name: "PPF2, right base"[3] is
    // '2'.
    EXPECT_STREQ(d.format, c.name[3] == '1' ? "PPF1" : c.name[3] == '2' ? "PPF2" : "PPF3");
    EXPECT_FALSE(d.checked);
    // The 0x01 byte in the PPF1 description appears as '?' in the details.
    EXPECT_STREQ(d.details, c.details);
    // A verdict of pvNone is given where there is nothing to check: PPF1, and PPF3 without a
    // block, even with a file given.
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(ReadFile(file), c.file) << "nothing changed";
  }
}

// Refused with the bad-patch code and a cause, before any write: the whole patch
// is read through before the first record is applied.
TEST(PpfMalformed, RefusedWithACauseAndNothingChanged) {
  // good is an 8-byte offset, length 1 and "A"; its first four bytes serve as a zero PPF1 offset
  // in the data case.
  const Bytes good = Rec8(0, "A");
  const struct {
    const char* why;
    Bytes patch;
    const char* cause;
  } cases[] = {
      {"header cut short", Bytes("PPF30\2short", 11), "header is cut short"},
      {"PPF2 block check cut short", "PPF20" + Bytes(1, '\1') + Desc("") + Le(8, 4) + Bytes(100, 'b'),
       "block check is cut short"},
      {"encoding byte of another version", "PPF30" + Bytes(1, '\1') + Desc("") + Bytes(4, '\0'), "encoding byte is 1"},
      {"image type neither BIN nor GI", "PPF30" + Bytes(1, '\2') + Desc("") + Bytes("\x02\x00\x00\x00", 4),
       "image type is 2"},
      {"record offset cut short", Ppf3("", 0, "", false, good + Bytes("\x01\x02\x03", 3)), "is cut short"},
      {"record data cut short", Ppf1("", good.substr(0, 4) + Bytes("\x05" "ab", 3)), "runs past the patch's end"},
      {"undo data cut short", Ppf3("", 0, "", true, Rec8(0, "AB", "a")), "runs past the patch's end"},
      {"PPF1 run cut short", Ppf1("", Bytes("\x00\x00\x00\x00\x00z", 6)), "run record"},
      {"offset past 63 bits", Ppf3("", 0, "", false, good + Rec8(uint64_t{1} << 63, "A")),
       "past the largest offset a file can have"},
      {"record running past 64-bit offsets", Ppf3("", 0, "", false, good + Rec8(UINT64_MAX - 1, "ABC")),
       "0xFFFFFFFFFFFFFFFE, past the largest offset"},
      {"record running past the largest offset", Ppf3("", 0, "", false, Rec8(INT64_MAX, "AB")),
       "past the largest offset"},
      {"diz length longer than the patch", Ppf3("", 0, "", false, good + "@BEGIN_FILE_ID.DIZ" + "x" +
                                                                     "@END_FILE_ID.DIZ" + Le(500, 2)),
       "the file_id.diz's length field says 500 bytes"},
      {"diz length not leading to its start", Ppf2("", 8, Bytes(1024, 'b'), Rec4(0, "A") + "@BEGIN_FILE_ID.DIY" + "xyz" +
                                                                               "@END_FILE_ID.DIZ" + Le(3, 4)),
       "does not lead to its start"},
      {"record running into the diz", Ppf3("", 0, "", false, Le(0, 8) + Bytes(1, '\x30') + Diz("abc", 2)),
       "runs past the file_id.diz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunScene scene(kSmall, c.patch);
    EXPECT_EQ(Apply(scene.target, scene.patch, 0x0101), prBadPatch);
    EXPECT_NE(std::string(PatchFailureCause()).find(c.cause), std::string::npos) << PatchFailureCause();
    // The target is unchanged and the folder still holds only the two files, which bears out that
    // the whole patch is read before any write.
    EXPECT_EQ(ReadFile(scene.target), kSmall);
    EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"})) << "no backup or log made";
  }
}

}  // namespace
