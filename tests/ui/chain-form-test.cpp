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

// A file of `folder` as the open dialog names it.
std::string InFolder(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

// Three patches of a chain, named so that no sorting puts them in their order.
struct ChainFiles {
  std::vector<std::string> names = {"c first.ips", "b second.bps", "a third.ups"};
  std::vector<Step> steps = MakeChain({Kind::Ips, Kind::Bps, Kind::Ups}, kOriginal);

  explicit ChainFiles(const TempFolder& dir) {
    for (size_t i = 0; i < names.size(); ++i) WriteFile(dir / names[i], steps[i].patch);
    WriteFile(dir / "game.bin", kOriginal);
  }
  std::string Field(const std::string& folder) const {
    return "\"" + InFolder(folder, names[0]) + "\" \"" + InFolder(folder, names[1]) + "\" \"" +
           InFolder(folder, names[2]) + "\"";
  }
};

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

// Several patches chosen together in the patch field's dialog, or dropped on
// it together, fill it with each path quoted, in the order chosen; one chosen
// alone is its plain path. The run applies them in that order.
TEST_F(ChainForm, PatchesChosenOrDroppedTogetherAreListedAndAppliedInOrder) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "chosen");
    TempFolder dir;
    const ChainFiles chain(dir);
    Form1->FileName->SetText(dir / "game.bin");
    if (dropped) {
      std::vector<std::string> paths;
      for (const std::string& name : chain.names) paths.push_back(InFolder(dir.path(), name));
      ASSERT_TRUE(DropFiles(*Form1->IPSName, paths));
    } else {
      runner.onOpenDialog = [&](TNativeOpenDialog& dialog) {
        return ChooseSeveral(dialog, dir.path(), {chain.names[0]}, 1);
      };
      ClickOn(*Form1->SpeedButton5);
      EXPECT_EQ(Form1->IPSName->Text(), InFolder(dir.path(), chain.names[0])) << "one file: no quotes";
      runner.onOpenDialog = [&](TNativeOpenDialog& dialog) {
        return ChooseSeveral(dialog, dir.path(), chain.names, 1);
      };
      ClickOn(*Form1->SpeedButton5);
    }
    EXPECT_EQ(Form1->IPSName->Text(), chain.Field(dir.path()));

    runner.boxes.clear();
    statusDuringBox.clear();
    Form1->SpeedButton3->Click();
    ASSERT_EQ(runner.boxes.size(), 1u);
    EXPECT_TRUE(runner.boxes[0].text.starts_with("File patched successfully.")) << runner.boxes[0].text;
    EXPECT_TRUE(ReadFile(dir / "game.bin") == chain.steps.back().to);
  }
}

// The file to patch is one file: its dialog lets the user choose only one.
TEST_F(ChainForm, TargetDialogTakesOneFile) {
  TempFolder dir;
  const ChainFiles chain(dir);
  bool severalAccepted = true;
  runner.onOpenDialog = [&](TNativeOpenDialog& dialog) {
    severalAccepted = ChooseSeveral(dialog, dir.path(), chain.names, 1);
    return severalAccepted;
  };
  Form1->FileName->SetText("kept");
  ClickOn(*Form1->SpeedButton4);
  EXPECT_FALSE(severalAccepted);
  EXPECT_EQ(Form1->FileName->Text(), "kept");
}

// A long selection is not cut short: far more names than one path may hold.
TEST_F(ChainForm, LongSelectionIsWhole) {
  TempFolder dir;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(std::to_string(1000 + i) + std::string(190, 'p') + ".ips");
  runner.onOpenDialog = [&](TNativeOpenDialog& dialog) { return ChooseSeveral(dialog, dir.path(), names, 1); };
  ClickOn(*Form1->SpeedButton5);
  const std::vector<std::string>& files = Form1->OpenDialog->Files();
  ASSERT_EQ(files.size(), names.size());
  EXPECT_EQ(files.front(), InFolder(dir.path(), names.front()));
  EXPECT_EQ(files.back(), InFolder(dir.path(), names.back()));
}

#ifndef _WIN32
// A path holding a double quote cannot be told apart in a list of quoted paths:
// among several it is refused and the field kept; alone it is taken as it is.
TEST_F(ChainForm, PathWithQuoteOnlyAlone) {
  TempFolder dir;
  const std::string quoted = dir / "the \"best\" fix.ips";
  Form1->IPSName->SetText("kept");
  EXPECT_TRUE(DropFiles(*Form1->IPSName, {dir / "first.ips", quoted}));
  EXPECT_EQ(Form1->IPSName->Text(), "kept");
  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_EQ(runner.boxes[0].text, QuotedPatchInList);
  EXPECT_EQ(runner.boxes[0].icon, TBoxIcon::Error);

  EXPECT_TRUE(DropFiles(*Form1->IPSName, {quoted}));
  EXPECT_EQ(Form1->IPSName->Text(), quoted);
  EXPECT_EQ(runner.boxes.size(), 1u);
}
#endif

}  // namespace
