// Log format: one byte per character, box characters from code page 437, LF only.
#include "PatchLog.h"

#include <cerrno>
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

std::string LogProblem;
bool LogCutShort = false;
// Lines listed, and records applied, in the sections before the current one.
uint64_t EarlierLines = 0;
uint64_t EarlierRecords = 0;

// The first failure of a log that was created: the remark tells that one.
void NoteLogFailure(int error) {
  if (LogCutShort) return;
  LogCutShort = true;
  LogProblem = files::ErrorText(error ? error : EIO);
}

// A log that can no longer be written is given up: the patch matters more than
// the log, but the user is told that the log is incomplete.
void StopLog() {
  NoteLogFailure(files::LastError());
  std::fclose(State.LogStream);
  State.LogStream = nullptr;
}

}  // namespace

void ForgetLogProblem() {
  LogProblem.clear();
  LogCutShort = false;
}

PatchResult CreateLog(const std::string& name, const std::string& formatLine) {
  State.LogRecords = 0;
  State.LogLines = 0;
  EarlierLines = 0;
  EarlierRecords = 0;
  // The log is made under a fresh name and renamed into place: whatever is at its
  // name (an older log, a link) is replaced, never written through.
  // In the folder held since the target was opened, never looked up again.
  const files::HeldFolder& folder = State.OutputFolder;
  files::HeldFile log;
  const std::string part = files::RandomName(files::RunTag(State.TargetName) + "part-");
  if (!folder.IsOpen()) errno = EBADF;
  bool ok = folder.IsOpen() && files::MayReplaceInFolder(folder, files::NameOf(name)) &&
            files::CreateInFolder(folder, part, State.TargetPermissions & 0666, log, State.TargetGroup);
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
  if (!State.LogStream || EarlierLines + State.LogLines >= kMaxLogLines) return;
  ++State.LogLines;
  // An IPS offset and count fill their columns exactly; larger ones of the other
  // formats widen them.
  if (std::fprintf(State.LogStream, "\xB3  0x%.8llX  \xB3  %s   \xB3  %5lld   \xB3\n",
                   static_cast<unsigned long long>(offset), run ? "Yes" : "No ", static_cast<long long>(count)) < 0) {
    StopLog();
  }
}

namespace {

// The end of the current patch's table: the bottom rule and its number of records.
// A run of one patch ends its log with it ("Number of patches: N"); in a run of
// several each section says "Records applied: N", and only CloseLog, after the
// last patch has succeeded, writes "Number of patches:" with the whole run's
// count, so that a log with that footer still always belongs to a run that
// succeeded. False when a write failed.
bool EndSection() {
  const bool chain = State.PatchTotal > 1;
  bool ok = std::fputs(kBottomRule, State.LogStream) >= 0;
  ok = ok && std::fputs(" \n", State.LogStream) >= 0;
  ok = ok && std::fprintf(State.LogStream, chain ? "Records applied: %llu\n" : "Number of patches: %llu\n",
                          static_cast<unsigned long long>(State.LogRecords)) >= 0;
  if (ok && State.LogRecords > State.LogLines) {
    ok = std::fprintf(State.LogStream, "The log lists only the first %llu records.\n",
                      static_cast<unsigned long long>(State.LogLines)) >= 0;
  }
  return ok;
}

}  // namespace

void NextLogSection(const std::string& heading, const std::string& formatLine) {
  if (!State.LogStream) return;
  if (!EndSection() || std::fputs((" \n" + heading + formatLine + kHeader).c_str(), State.LogStream) < 0) {
    StopLog();
    return;
  }
  EarlierLines += State.LogLines;
  EarlierRecords += State.LogRecords;
  State.LogRecords = 0;
  State.LogLines = 0;
}

void CloseLog() {
  if (!State.LogStream) return;
  // Every write counts, and the close too: buffered lines reach the file there.
  bool ok = EndSection();
  if (ok && State.PatchTotal > 1) {
    ok = std::fprintf(State.LogStream, " \nNumber of patches: %llu\n",
                      static_cast<unsigned long long>(EarlierRecords + State.LogRecords)) >= 0;
  }
  if (!ok) NoteLogFailure(files::LastError());
  FILE* log = State.LogStream;
  State.LogStream = nullptr;
  if (std::fclose(log) != 0) NoteLogFailure(files::LastError());
}

}  // namespace engine

const char* PatchLogProblem() { return engine::LogProblem.c_str(); }

bool PatchLogCutShort() { return engine::LogCutShort; }
