// The main window with several patches typed in its patch field, each in double
// quotes: applied in order in one run; a failing one is named in the result box,
// and the progress window says which patch of how many it was applying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChainPatches.h"
#include "UiTestSupport.h"

using namespace testfiles;
using namespace chaintest;

namespace {

class ChainForm : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    runner.onBox = [this](const TShownBox&) { statusDuringBox.push_back(PatchDialog->Msg->Caption()); };
  }
  std::vector<std::string> statusDuringBox;
};

const Bytes kOriginal = NoiseBytes(4096, 5);

TEST_F(ChainForm, QuotedPatchesAreAppliedInOrder) {
  TempFolder dir;
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Bps, Kind::Ups};
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  std::vector<std::string> paths;
  for (size_t i = 0; i < steps.size(); ++i) {
    paths.push_back(dir / ("patch " + std::to_string(i + 1) + Extension(kinds[i])));
    WriteFile(paths.back(), steps[i].patch);
  }
  WriteFile(dir / "game.bin", kOriginal);
  Form1->FileName->SetText(dir / "game.bin");
  Form1->IPSName->SetText("\"" + paths[0] + "\" \"" + paths[1] + "\" \"" + paths[2] + "\"");
  Form1->SpeedButton3->Click();

  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_TRUE(runner.boxes[0].text.starts_with("File patched successfully.")) << runner.boxes[0].text;
  EXPECT_TRUE(ReadFile(dir / "game.bin") == steps.back().to);
  ASSERT_EQ(statusDuringBox.size(), 1u);
  EXPECT_NE(statusDuringBox[0].find("(patch 3/3)"), std::string::npos) << statusDuringBox[0];
}

TEST_F(ChainForm, ResultBoxNamesTheFailingPatch) {
  TempFolder dir;
  const std::vector<Kind> kinds = {Kind::Ips, Kind::Bps};
  const std::vector<Step> steps = MakeChain(kinds, kOriginal);
  WriteFile(dir / "first.ips", steps[0].patch);
  // Made for the original, not for what the first patch makes.
  WriteFile(dir / "second.bps", MakeStep(Kind::Bps, kOriginal, 2).patch);
  WriteFile(dir / "game.bin", kOriginal);
  Form1->FileName->SetText(dir / "game.bin");
  Form1->IPSName->SetText("\"" + dir / "first.ips" + "\" \"" + dir / "second.bps" + "\"");
  Form1->SpeedButton3->Click();

  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_NE(runner.boxes[0].text.find("\nPatch 2 of 2 failed: " + dir / "second.bps" + "\n"), std::string::npos)
      << runner.boxes[0].text;
  EXPECT_TRUE(ReadFile(dir / "game.bin") == kOriginal);
  ASSERT_EQ(statusDuringBox.size(), 1u);
  EXPECT_NE(statusDuringBox[0].find("(patch 2/2)"), std::string::npos) << statusDuringBox[0];
}

}  // namespace
