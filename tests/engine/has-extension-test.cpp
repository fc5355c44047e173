// HasExtension: the case-blind test of a path's last four bytes, and the upper-casing
// it leaves in the caller's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchState.h"

using engine::HasExtension;

namespace {

TEST(HasExtension, ComparesTheLastFourBytesAndUpperCasesInPlace) {
  const struct {
    const char* path;
    const char* extension;
    bool expected;
    const char* after;  // the caller's buffer after the call
  } cases[] = {
      {"C:\\ROMS\\GAME.ZIP", ".ZIP", true, "C:\\ROMS\\GAME.ZIP"},
      {"c:\\roms\\game.zip", ".ZIP", true, "C:\\ROMS\\GAME.ZIP"},
      {"/roms/Game.Zip", ".ZIP", true, "/ROMS/GAME.ZIP"},
      {"hack.ips", ".IPS", true, "HACK.IPS"},
      {".zip", ".ZIP", true, ".ZIP"},           // exactly four bytes
      {"zip", ".ZIP", false, "ZIP"},            // three bytes: too short to compare
      {"", ".ZIP", false, ""},
      {"game.bmp", ".ZIP", false, "GAME.BMP"},  // all of the last three differ
      {"game.zix", ".ZIP", false, "GAME.ZIX"},  // last byte differs
      {"gamezzip", ".ZIP", false, "GAMEZZIP"},  // first byte (the dot) differs
      {"game.zip ", ".ZIP", false, "GAME.ZIP "},  // trailing space: the last four are "ZIP "
      {"x.zip/game.smc", ".ZIP", false, "X.ZIP/GAME.SMC"},  // ".zip" inside the path only
      {"game.ips", ".ZIP", false, "GAME.IPS"},
      // Only a to z change: the neighbours of the small letters ('`' and '{') and
      // bytes above 127 stay as they are.
      {"`{\xE9\xFF.zip", ".ZIP", true, "`{\xE9\xFF.ZIP"},
      {"@[az].\xE4ip", ".ZIP", false, "@[AZ].\xE4IP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<char> buffer(c.path, c.path + std::char_traits<char>::length(c.path) + 1);
    EXPECT_EQ(HasExtension(buffer.data(), c.extension), c.expected);
    EXPECT_STREQ(buffer.data(), c.after);
  }
}

// The test looks at the path only up to its terminator, whatever the buffer holds
// beyond it.
TEST(HasExtension, StopsAtTheTerminator) {
  char buffer[] = "game.zip\0abc.ips";
  EXPECT_TRUE(HasExtension(buffer, ".ZIP"));
  EXPECT_STREQ(buffer + 9, "abc.ips") << "bytes after the terminator are left alone";
}

}  // namespace
