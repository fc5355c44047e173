// The patch field's list of paths, the order of --info's two files, and what the
// progress display shows while one patch of several is applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchEngine.h"
#include "PatchList.h"
#include "ProgressTexts.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

TEST(PatchField, SplitsQuotedPathsAndKeepsAPlainOneWhole) {
  const struct {
    const char* name;
    std::string field;
    std::vector<std::string> paths;
  } rows[] = {
      {"one path with spaces, as always", "/roms/My Hack v1.ips", {"/roms/My Hack v1.ips"}},
      {"one path, quoted", "\"/roms/My Hack.ips\"", {"/roms/My Hack.ips"}},
      {"several, in order", "\"/b/second.bps\" \"/a/first.ips\" \"C:\\x y\\third.ups\"",
       {"/b/second.bps", "/a/first.ips", "C:\\x y\\third.ups"}},
      {"no space between, leading and trailing spaces", "  \"a.ips\"\"b.ips\"  ", {"a.ips", "b.ips"}},
      {"an unquoted word among quoted ones", "\"a.ips\" b.ips \"c.ips\"", {"a.ips", "b.ips", "c.ips"}},
      {"a quote left open runs to the end", "\"a.ips\" \"b c.ips", {"a.ips", "b c.ips"}},
      {"empty quotes are dropped", "\"\" \"a.ips\" \"\"", {"a.ips"}},
      {"empty field", "", {}},
      {"spaces only", "   ", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SplitPatchField(row.field), row.paths);
  }
}

TEST(PatchField, JoinedPathsSplitBackInOrder) {
  const std::vector<std::vector<std::string>> lists = {
      {"/roms/one patch.ips"},
      {"/roms/first.ips", "/other folder/second.bps"},
      {"C:\\Roms\\a.ips", "b.ups", "c.zip"},
  };
  for (const auto& paths : lists) {
    const std::string field = JoinPatchField(paths);
    EXPECT_EQ(SplitPatchField(field), paths) << field;
  }
  // One path is shown as it is, as the dialogs have always filled the field.
  EXPECT_EQ(JoinPatchField({"/roms/one patch.ips"}), "/roms/one patch.ips");
  EXPECT_EQ(JoinPatchField({"a.ips", "b.ips"}), "\"a.ips\" \"b.ips\"");
}

TEST(PatchField, PatchesAreToldByTheirFirstBytesOrAZipName) {
  TempFolder dir;
  const struct {
    const char* name;
    Bytes content;
    bool patch;
  } rows[] = {
      {"game.smc", "PATCHES ARE NOT THIS", true},  // by content, whatever the name
      {"a.ips", "PATCH\x00\x00\x01\x00\x01xEOF", true},
      {"b.bin", "IPS32...", true},
      {"c.bin", "BPS1...", true},
      {"d.bin", "UPS1...", true},
      {"rom.sfc", "\x00\x01\x02\x03\x04\x05", false},
      {"PATCH.ZIP", "not even an archive", true},
      {"short.ips", "PAT", false},
      {"empty.ips", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(dir / row.name, row.content);
    EXPECT_EQ(LooksLikePatch(dir / row.name), row.patch);
  }
  EXPECT_FALSE(LooksLikePatch(dir / "missing.ips"));
}

// From a patch's announcement on, every status text says which patch of how
// many is under way; the record fields are left to the records.
TEST(PatchField, ProgressSaysWhichPatchOfHowMany) {
  ProgressTexts texts;
  ASSERT_TRUE(ApplyProgressEvent(texts, 0, 0, 0, peOpening));
  EXPECT_EQ(texts.Msg, "Opening files...");
  ASSERT_TRUE(ApplyProgressEvent(texts, 2, 3, 0, pePatch));
  EXPECT_EQ(texts.Msg, "Opening files... (patch 2/3)");
  EXPECT_EQ(texts.PNum, "");
  ASSERT_TRUE(ApplyProgressEvent(texts, 16, 4, 0, peRecord));
  EXPECT_EQ(texts.Msg, "Patching in progress... (patch 2/3)");
  EXPECT_EQ(texts.PNum, "0");
  ASSERT_TRUE(ApplyStepProgress(texts, skChecksum, 1, 2));
  EXPECT_EQ(texts.Msg, "Checking the file... 50 % (patch 2/3)");
  ASSERT_TRUE(ApplyProgressEvent(texts, 10, 10, 0, pePatch));
  ASSERT_TRUE(ApplyProgressEvent(texts, 0, 0, 0, peClosing));
  EXPECT_EQ(texts.Msg, "Closing files... (patch 10/10)");
}

}  // namespace
