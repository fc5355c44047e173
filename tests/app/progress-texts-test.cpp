// What the progress display shows for each event, from a table.
#include <gtest/gtest.h>

#include <climits>

#include "PatchEngine.h"
#include "ProgressTexts.h"

namespace {

const ProgressTexts kLastRecord{"Patching in progress...", "41", "3", "4096", "0x00001000"};

}  // namespace

TEST(ProgressTexts, EventsFromTable) {
  const struct {
    const char* name;
    int32_t offset, size, number, kind;
    bool known;
    ProgressTexts expected;
  } rows[] = {
      {"record at 255", 255, 3, 7, peRecord, true, {"Patching in progress...", "7", "3", "255", "0x000000FF"}},
      {"first record, a run of size 0", 0, 0, 0, peRecord, true, {"Patching in progress...", "0", "0", "0", "0x00000000"}},
      {"largest offset of the format", 0xFFFFFF, 65535, 123456, peRecord, true,
       {"Patching in progress...", "123456", "65535", "16777215", "0x00FFFFFF"}},
      {"upper-case hex digits", 0xABCDEF, 1, 1, peRecord, true,
       {"Patching in progress...", "1", "1", "11259375", "0x00ABCDEF"}},
      // Negative values are shown signed in decimal, unsigned in hexadecimal.
      {"negative offset", -1, -2, -3, peRecord, true, {"Patching in progress...", "-3", "-2", "-1", "0xFFFFFFFF"}},
      {"smallest int", INT32_MIN, 0, INT32_MAX, peRecord, true,
       {"Patching in progress...", "2147483647", "0", "-2147483648", "0x80000000"}},
      // The other kinds change the status line only; their numbers are not used.
      {"backup", 99, 99, 99, peBackup, true, {"Making backup of the file...", "41", "3", "4096", "0x00001000"}},
      {"opening", 99, 99, 99, peOpening, true, {"Opening files...", "41", "3", "4096", "0x00001000"}},
      {"closing", 99, 99, 99, peClosing, true, {"Closing files...", "41", "3", "4096", "0x00001000"}},
      // Unknown kinds change nothing at all.
      {"kind 4", 1, 1, 1, 4, false, kLastRecord},
      {"negative kind", 1, 1, 1, -1, false, kLastRecord},
      {"largest kind", 1, 1, 1, INT32_MAX, false, kLastRecord},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProgressTexts texts = kLastRecord;
    EXPECT_EQ(ApplyProgressEvent(texts, row.offset, row.size, row.number, row.kind), row.known);
    EXPECT_EQ(texts.Msg, row.expected.Msg);
    EXPECT_EQ(texts.PNum, row.expected.PNum);
    EXPECT_EQ(texts.Size, row.expected.Size);
    EXPECT_EQ(texts.OffsDec, row.expected.OffsDec);
    EXPECT_EQ(texts.OffsHex, row.expected.OffsHex);
  }
}

TEST(ProgressTexts, StatusTextOfUnknownKindIsNull) {
  EXPECT_EQ(StatusText(4), nullptr);
  EXPECT_EQ(StatusText(-1), nullptr);
  EXPECT_STREQ(StatusText(peOpening), "Opening files...");
}
