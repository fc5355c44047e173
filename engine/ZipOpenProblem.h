// Why minizip could not open a file as an archive, told as precisely as the file's
// own bytes allow: the parts of a split archive say so, rather than being called no
// archive at all.
#pragma once

#include <cstdio>
#include <string>

namespace engine {

// The cause for a file that does not open as an archive: "the file is one part of
// a split archive ..." for either end of a split set, otherwise "the file is not a
// ZIP archive, or its directory cannot be read". Reads the file's first bytes and
// its last 64 KiB; the stream's position is not kept.
std::string ArchiveOpenProblem(FILE* stream);

}  // namespace engine
