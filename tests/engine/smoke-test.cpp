// First check that a plain patch goes through end to end.
#include <gtest/gtest.h>

#include "PatchEngine.h"
#include "TestFiles.h"

using namespace testfiles;

// Applies one IPS patch, made of a plain record and a run record, to a 32-byte file of 'a's, then
// again with the game and the patch each inside a ZIP archive.
TEST(Smoke, PlainAndZip) {
  TempFolder dir;
  WriteFile(dir / "game.smc", Bytes(32, 'a'));
  const Bytes patch = IpsBuilder().Plain(2, "XYZ").Run(40, 3, 'r').Build();
  WriteFile(dir / "hack.ips", patch);
  EXPECT_EQ(Apply(dir / "game.smc", dir / "hack.ips", 0x0101), prOk);
  EXPECT_EQ(ReadFile(dir / "game.smc"), ApplyModel(Bytes(32, 'a'), patch));
  WriteZip(dir / "game.zip", {{"Game.bin", Bytes(32, 'a')}, {"readme.txt", "hello", 0}});
  WriteZip(dir / "hack.zip", {{"readme.txt", "x"}, {"hack.ips", patch}});
  EXPECT_EQ(Apply(dir / "game.zip", dir / "hack.zip", 0x0101), prOk);
  auto entries = ReadZip(dir / "game.zip");
  ASSERT_EQ(entries.size(), 2u);
  // Game.bin stays first and keeps its name; only its bytes change, while readme.txt comes back as
  // written.
  EXPECT_EQ(entries[0].name, "Game.bin");
  EXPECT_EQ(entries[0].data, ApplyModel(Bytes(32, 'a'), patch));
  EXPECT_EQ(entries[1].data, "hello");
  EXPECT_EQ(entries[1].dosDate, 0x5A6B1234u);
}
