// The patch log, <target>.LOG.TXT: a code page 437 box table of the records applied.
#pragma once

#include <cstdint>
#include <string>

#include "PatchEngine.h"

namespace engine {

// The log lists at most this many records (about 37 MB of lines); the footer still
// counts them all and a last line says that the list was cut. A hostile patch of
// empty run records costs 8 bytes each and would otherwise make a log many times
// its own size.
constexpr uint64_t kMaxLogLines = 1000000;

// Creates the log `name` in State.OutputFolder, the folder of the target path held
// since the target was opened (only the name part of `name` is used), under a new
// name, with the target's permission bits from the start, and renames it into place (replacing an older log, or a link, never
// writing through it); writes its four header lines into LogStream, with
// `formatLine` (empty, or one line with its newline) after the title. A name that
// may not be replaced (a folder, a file this process may not write) is left alone.
// Returns prOk or prLogFailed (nothing written; PatchLogProblem says why).
PatchResult CreateLog(const std::string& name, const std::string& formatLine = {});

// Appends one record line. A write that fails stops logging for the rest of the
// run (the log is closed, PatchLogCutShort says so); it never affects the run's
// result.
void WriteLogRecord(int64_t offset, bool run, int64_t count);

// A run of several patches: ends the current patch's section (its table and its
// number of records) and starts the next one's with `heading` (one line with its
// newline), `formatLine` and the table's header. The limit of kMaxLogLines holds
// for the whole log; the footer with the run's number of records is CloseLog's.
void NextLogSection(const std::string& heading, const std::string& formatLine);

// Writes the footer with the number of records and closes LogStream; a failed
// write or close is noted for PatchLogCutShort, never the run's result.
void CloseLog();

// Sets PatchLogProblem back to empty; done when a run starts.
void ForgetLogProblem();

}  // namespace engine
