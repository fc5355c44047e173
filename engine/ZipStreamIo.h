// Minizip reads and writes archives here through streams that the engine has
// already opened (by checked descriptors), never by opening a name itself.
#pragma once

#include <cstdio>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace engine {

// Opens a reader over `stream`. With `owned`, the stream is closed by unzClose
// (also when the open fails); otherwise it stays the caller's. Null on failure.
unzFile OpenArchiveReader(FILE* stream, bool owned);

// Opens a writer that creates a new archive in `stream` (empty, the caller's to
// flush, sync and close after zipClose). The writer goes on from wherever the
// stream stands, so bytes written to the stream between two entries stay in the
// archive. Null on failure.
zipFile OpenArchiveWriter(FILE* stream);

}  // namespace engine
