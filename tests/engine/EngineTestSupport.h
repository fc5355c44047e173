// Helpers shared by the engine suites: readable progress events in failure
// messages, the events a run is expected to issue, and facts of files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include <sys/stat.h>

#include "PatchEngine.h"
#include "TestFiles.h"

namespace testfiles {

inline void PrintTo(const ProgressEventRecord& e, std::ostream* os) {
  static const char* const kinds[] = {"peBackup", "peRecord", "peOpening", "peClosing"};
  *os << "{" << e.offset << ", " << e.size << ", " << e.number << ", "
      << (e.kind >= 0 && e.kind < 4 ? kinds[e.kind] : "kind?") << "}";
}

}  // namespace testfiles

namespace enginetest {

inline testfiles::ProgressEventRecord Opening() { return {0, 0, 0, peOpening}; }
inline testfiles::ProgressEventRecord BackupEvent() { return {0, 0, 0, peBackup}; }
inline testfiles::ProgressEventRecord Record(int32_t offset, int32_t size, int32_t number) {
  return {offset, size, number, peRecord};
}

inline int CountRecordEvents() {
  int n = 0;
  for (const auto& e : testfiles::RecordedEvents()) n += e.kind == peRecord;
  return n;
}

inline ino_t FileInode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

inline bool IsFolder(const std::string& path) { return std::filesystem::is_directory(path); }

}  // namespace enginetest
