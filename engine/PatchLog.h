// The patch log, <target>.LOG.TXT: a code page 437 box table of the records applied.
#pragma once

#include <cstdint>
#include <string>

#include "PatchEngine.h"

namespace engine {

// Creates (or empties) the log and writes its four header lines into LogStream.
// Returns prOk or prLogFailed (nothing written).
PatchResult CreateLog(const std::string& name);

// Appends one record line. A write that fails stops logging for the rest of the
// run (the log is closed); it never affects the run's result.
void WriteLogRecord(int32_t offset, bool run, int32_t count);

// Writes the footer with the number of records and closes LogStream.
void CloseLog(int32_t patchCount);

}  // namespace engine
