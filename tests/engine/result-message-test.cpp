// The texts shown for each result code, byte for byte. The table below is a frozen
// copy of the engine's on purpose: these are the texts users read and scripts match
// (the CLI prints them), so any change to one must be made twice, here deliberately.
#include <gtest/gtest.h>

#include "PatchEngine.h"

namespace {

TEST(PatchResultMessage, OneTextPerCode) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {prOk, "File patched successfully."},
      // This text and the one for prBadTarget end without a full stop.
      {prBadPatch, "The IPS file appears to be not valid.\nPatching aborted, original file restored"},
      {prPatchOpenFailed, "Cannot open the specified IPS patch.\nPatching aborted, original file restored."},
      {prLogFailed, "Cannot create the LOG file.\nPatching aborted, original file restored."},
      {prZipFailed, "Failed ZIP encoding of the target file.\nPatching aborted, original file restored."},
      {prBadTarget, "The target file appears to be not valid.\nPatching aborted, original file restored"},
      {prBackupFailed, "Cannot make a backup copy of the target file.\nPatching aborted, original file restored."},
      // Outside the table: the success text, as the result box shows it.
      {10, "File patched successfully."},
      {-1, "File patched successfully."},
  };
  for (const auto& c : cases) EXPECT_STREQ(PatchResultMessage(c.code), c.text) << "code " << c.code;
}

}  // namespace
