// What the progress display shows for each event, from a table.
#include <gtest/gtest.h>

#include <climits>

#include "PatchEngine.h"
#include "ProgressTexts.h"

namespace {

// What the fields hold before each event: the texts of an earlier record.
const ProgressTexts kLastRecord{"Patching in progress...", "41", "3", "4096", "0x00001000"};

}  // namespace

// A record shows its number, size and offset, and the status of a patch run.
TEST(ProgressTexts, RecordFillsTheNumberFields) {
  const struct {
    const char* name;
    int32_t offset, size, number;
    const char *pnum, *sizeText, *offsDec, *offsHex;
  } rows[] = {
      {"record at 255", 255, 3, 7, "7", "3", "255", "0x000000FF"},
      {"first record, a run of size 0", 0, 0, 0, "0", "0", "0", "0x00000000"},
      {"largest offset of the format", 0xFFFFFF, 65535, 123456, "123456", "65535", "16777215", "0x00FFFFFF"},
      {"upper-case hex digits", 0xABCDEF, 1, 1, "1", "1", "11259375", "0x00ABCDEF"},
      // Negative values are shown signed in decimal, unsigned in hexadecimal.
      {"negative offset", -1, -2, -3, "-3", "-2", "-1", "0xFFFFFFFF"},
      {"smallest int", INT32_MIN, 0, INT32_MAX, "2147483647", "0", "-2147483648", "0x80000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProgressTexts texts{"Opening files...", "", "", "", ""};
    EXPECT_TRUE(ApplyProgressEvent(texts, row.offset, row.size, row.number, peRecord));
    EXPECT_EQ(texts.Msg, "Patching in progress...");
    EXPECT_EQ(texts.PNum, row.pnum);
    EXPECT_EQ(texts.Size, row.sizeText);
    EXPECT_EQ(texts.OffsDec, row.offsDec);
    EXPECT_EQ(texts.OffsHex, row.offsHex);
  }
}

// The other kinds change the status line only, whatever numbers come with them;
// unknown kinds change nothing at all and have no status text.
TEST(ProgressTexts, OtherKindsChangeTheStatusOnly) {
  const struct {
    int32_t kind;
    const char* status;  // null: an unknown kind
  } rows[] = {
      {peBackup, "Making backup of the file..."},
      {peOpening, "Opening files..."},
      {peClosing, "Closing files..."},
      {4, nullptr},
      {-1, nullptr},
      {INT32_MAX, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.kind);
    ProgressTexts texts = kLastRecord;
    EXPECT_EQ(ApplyProgressEvent(texts, 99, 99, 99, row.kind), row.status != nullptr);
    EXPECT_EQ(texts.Msg, row.status ? row.status : kLastRecord.Msg);
    EXPECT_EQ(texts.PNum, kLastRecord.PNum);
    EXPECT_EQ(texts.Size, kLastRecord.Size);
    EXPECT_EQ(texts.OffsDec, kLastRecord.OffsDec);
    EXPECT_EQ(texts.OffsHex, kLastRecord.OffsHex);
    if (row.status) {
      EXPECT_STREQ(StatusText(row.kind), row.status);
    } else {
      EXPECT_EQ(StatusText(row.kind), nullptr);
    }
  }
}

// A long step shows its text and the whole percent done, rounded down so that
// 100 % means done; the record fields keep their values.
TEST(ProgressTexts, LongStepsShowTheirTextAndPercentage) {
  const struct {
    int32_t step;
    int64_t done, total;
    const char* msg;
  } rows[] = {
      {skSafetyCopy, 0, 1 << 30, "Making safety copy of the file... 0 %"},
      {skBackup, 483183820, 1073741824, "Making backup of the file... 44 %"},
      {skBackup, 1073741823, 1073741824, "Making backup of the file... 99 %"},
      {skExtract, 5, 5, "Opening files... 100 %"},
      {skCompress, 0, 0, "Closing files... 100 %"},
      {skRestore, 7, 3, "Restoring the original file... 100 %"},
      {skChecksum, 0, 8 << 20, "Checking the file... 0 %"},
      {skChecksum, 3 << 20, 8 << 20, "Checking the file... 37 %"},
      {skChecksum, 0, 0, "Checking the file... 100 %"},
      // A sync has no percentage to show.
      {skSave, 0, 0, "Closing files..."},
      {skSave, 5, 9, "Closing files..."},
  };
  for (const auto& row : rows) {
    ProgressTexts texts;
    ASSERT_TRUE(ApplyProgressEvent(texts, 255, 3, 7, peRecord));
    EXPECT_TRUE(ApplyStepProgress(texts, row.step, row.done, row.total));
    EXPECT_EQ(texts.Msg, row.msg);
    EXPECT_EQ(texts.PNum, "7");
    EXPECT_EQ(texts.OffsHex, "0x000000FF");
  }
  ProgressTexts texts;
  texts.Msg = "kept";
  for (int32_t step : {-1, 7}) EXPECT_FALSE(ApplyStepProgress(texts, step, 1, 2));
  EXPECT_EQ(texts.Msg, "kept");
}

// The first and the last report of each step are shown at once, the others
// every 100 ms.
TEST(ProgressTexts, StepRepaintsArePacedTo100Ms) {
  StepPacer pacer;
  EXPECT_TRUE(pacer.Due(skBackup, 1000));
  EXPECT_FALSE(pacer.Due(skBackup, 1099));
  EXPECT_TRUE(pacer.Due(skBackup, 1100));
  EXPECT_TRUE(pacer.Due(skBackup, 1150, true)) << "the last report, before a sync that may be long";
  EXPECT_TRUE(pacer.Due(skCompress, 1151)) << "a new step";
  pacer.Reset();
  EXPECT_TRUE(pacer.Due(skCompress, 1102)) << "a new run";
}
