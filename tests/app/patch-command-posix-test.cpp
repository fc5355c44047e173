// POSIX only: the patch command's copies (safety copy, backup, log) get no more
// permission bits than the target has, from their first byte on.
#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "CommandCases.h"
#include "CommandFiles.h"
#include "PatchCommand.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// The real file services; `beforeCopy` runs when the safety copy exists, empty.
class CopyWatch : public CommandFiles {
 public:
  explicit CopyWatch(std::function<void()> beforeCopy) : beforeCopy_(std::move(beforeCopy)) {}
  bool CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                    const files::CopyProgress& progress) override {
    beforeCopy_();
    return CommandFiles::CopyToSafety(target, copy, progress);
  }

 private:
  std::function<void()> beforeCopy_;
};

// The safety copy, the backup and the log are no more open than the target, from
// their first byte on.
TEST(PatchCommand, CopiesAreNoMoreOpenThanTheTarget) {
  for (mode_t mode : {0600, 0640, 0400}) {
    SCOPED_TRACE(testing::Message() << "target mode 0" << std::oct << mode);
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, prOk);
    ASSERT_EQ(::chmod(c.target.c_str(), mode), 0);
    const mode_t open = (mode | 0200) & 0666;  // a read-only target gets its owner's write permission
    RecordingView view;
    // Looked at before its first byte is written; it is gone by the time the
    // result is shown.
    CopyWatch files([&] {
      struct stat st;
      ASSERT_EQ(::stat((c.target + ".tmp").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777 & ~open, 0u) << "the safety copy is more open";
    });
    RunPatchCommand(c.target, c.patch, OptionsWord(true, true), RecordEvent, view, files);
    for (const char* suffix : {".BAK", ".LOG.TXT"}) {
      struct stat st;
      ASSERT_EQ(::stat((c.target + suffix).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777 & ~open, 0u) << suffix << " is more open";
    }
    EXPECT_EQ(ReadFile(c.target), c.after);
  }
}

}  // namespace
