// Log format: one byte per character, box characters from code page 437, LF only.
#include "PatchLog.h"

#include <cstdio>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "RunControl.h"
#include "VarnelVersion.h"

namespace engine {

namespace {

// "[  Offset:     |  RLE:  |  Bytes:  ]" and the rules, with 0xB3 as the separator.
const char kTitle[] = VARNEL_PRODUCT " Log File\n";
const char kHeader[] =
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

std::string LogProblem;

}  // namespace

void ForgetLogProblem() { LogProblem.clear(); }

PatchResult CreateLog(const std::string& name, const std::string& formatLine) {
  State.LogRecords = 0;
  State.LogLines = 0;
  // The log is made under a fresh name and renamed into place: whatever is at its
  // name (an older log, a link) is replaced, never written through.
  files::HeldFolder folder;
  files::HeldFile log;
  const std::string part = files::RandomName(files::RunTag(State.TargetName) + "part-");
  bool ok = files::OpenFolder(files::FolderOf(name), folder) && files::MayReplaceInFolder(folder, files::NameOf(name)) &&
            files::CreateInFolder(folder, part, State.TargetPermissions & 0666, log);
  int error = ok ? 0 : files::LastError();
  if (ok && !files::RenameInFolder(folder, part, files::NameOf(name))) {
    ok = false;
    error = files::LastError();
    files::RemoveInFolder(folder, part);
  }
  if (ok) State.LogStream = files::StreamOf(log, "wb");
  if (!State.LogStream) {
    LogProblem = files::ErrorText(error ? error : files::LastError());
    return prLogFailed;
  }
  if (std::fputs((kTitle + formatLine + kHeader).c_str(), State.LogStream) < 0) StopLog();
  return prOk;
}

void WriteLogRecord(int64_t offset, bool run, int64_t count) {
  ++State.LogRecords;
  if (!State.LogStream || State.LogLines >= kMaxLogLines) return;
  ++State.LogLines;
  // An IPS offset and count fill their columns exactly; larger ones of the other
  // formats widen them.
  if (std::fprintf(State.LogStream, "\xB3  0x%.8llX  \xB3  %s   \xB3  %5lld   \xB3\n",
                   static_cast<unsigned long long>(offset), run ? "Yes" : "No ", static_cast<long long>(count)) < 0) {
    StopLog();
  }
}

void CloseLog() {
  if (!State.LogStream) return;
  std::fputs(kBottomRule, State.LogStream);
  std::fputs(" \n", State.LogStream);
  std::fprintf(State.LogStream, "Number of patches: %llu\n", static_cast<unsigned long long>(State.LogRecords));
  if (State.LogRecords > State.LogLines) {
    std::fprintf(State.LogStream, "The log lists only the first %llu records.\n",
                 static_cast<unsigned long long>(kMaxLogLines));
  }
  std::fclose(State.LogStream);
  State.LogStream = nullptr;
}

}  // namespace engine

const char* PatchLogProblem() { return engine::LogProblem.c_str(); }
