// Log format: one byte per character, box characters from code page 437, LF only.
#include "PatchLog.h"

#include <cstdio>

#include "PatchState.h"
#include "VarnelVersion.h"

namespace engine {

namespace {

// "[  Offset:     |  RLE:  |  Bytes:  ]" and the rules, with 0xB3 as the separator.
const char kHeader[] =
    VARNEL_PRODUCT " Log File\n"
    " \n"
    "[  Offset:     \xB3  RLE:  \xB3  Bytes:  ]\n"
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC5\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC5\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\n";

const char kBottomRule[] =
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\n";

// A log that can no longer be written is given up quietly: the patch matters, the
// log does not.
void StopLog() {
  std::fclose(State.LogStream);
  State.LogStream = nullptr;
}

}  // namespace

PatchResult CreateLog(const std::string& name) {
  State.LogStream = std::fopen(name.c_str(), "wb");
  if (!State.LogStream) return prLogFailed;
  if (std::fputs(kHeader, State.LogStream) < 0) StopLog();
  return prOk;
}

void WriteLogRecord(int32_t offset, bool run, int32_t count) {
  if (!State.LogStream) return;
  if (std::fprintf(State.LogStream, "\xB3  0x%.8lX  \xB3  %s   \xB3  %5d   \xB3\n",
                   static_cast<unsigned long>(offset), run ? "Yes" : "No ", count) < 0) {
    StopLog();
  }
}

void CloseLog(int32_t patchCount) {
  if (!State.LogStream) return;
  std::fputs(kBottomRule, State.LogStream);
  std::fputs(" \n", State.LogStream);
  std::fprintf(State.LogStream, "Number of patches: %ld\n", static_cast<long>(patchCount));
  std::fclose(State.LogStream);
  State.LogStream = nullptr;
}

}  // namespace engine
