// The main window's commands against the real engine and real files, as the
// user drives them on every backend: patching with every result, missing
// paths, the options, browsing, dropping files and the keyboard accelerators.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandCases.h"
#include "UiTestSupport.h"

using namespace testfiles;

namespace {

// The windows while a box is up.
struct DuringBox {
  bool mainShown = true;
  bool progressShown = false;
  int progressLeft = -1, progressTop = -1;
  bool ownerShown = false;
  std::string status, number, offsetHex;
};

class MainForm : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    runner.onBox = [this](const TShownBox& box) {
      DuringBox seen;
      seen.mainShown = Form1->Visible();
      seen.progressShown = PatchDialog->Visible();
      seen.progressLeft = PatchDialog->Left();
      seen.progressTop = PatchDialog->Top();
      seen.ownerShown = box.owner && box.owner->Visible();
      seen.status = PatchDialog->Msg->Caption();
      seen.number = PatchDialog->PNum->Caption();
      seen.offsetHex = PatchDialog->OffsHex->Caption();
      during.push_back(seen);
    };
  }

  // Typed into the edits, then "&Patch!" clicked.
  void Patch(const std::string& target, const std::string& patch) {
    TypeInto(*Form1->FileName, target);
    TypeInto(*Form1->IPSName, patch);
    ClickOn(*Form1->SpeedButton3);
  }

  std::vector<DuringBox> during;
};

}  // namespace

TEST_F(MainForm, EachResultShowsItsOwnBoxOverTheProgressWindow) {
  for (int32_t code : CommandCaseCodes()) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    SCOPED_TRACE(c.name);
    const auto names = dir.Names();
    // The patch disappears once the command has checked it: when the progress
    // window comes up.
    const TNotifyEvent clearFields = PatchDialog->OnShow;
    PatchDialog->OnShow = [&](TObject* sender) {
      clearFields(sender);
      if (c.removePatchOnRun) std::filesystem::remove(c.patch);
    };
    runner.boxes.clear();
    during.clear();
    Form1->Options->SetChecked(0, BackupRequested(c.options));
    const int left = Form1->Left(), top = Form1->Top();

    Patch(c.target, c.patch);
    PatchDialog->OnShow = clearFields;

    ASSERT_EQ(runner.boxes.size(), 1u);
    const TShownBox& box = runner.boxes[0];
    EXPECT_EQ(box.text, PatchResultMessage(code) + c.cause);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(box.caption, code == prOk ? "Varnel 2.0" : "Error");
    EXPECT_EQ(box.icon, code == prOk ? TBoxIcon::None : TBoxIcon::Error);
    // The progress window stood in the main window's place, owning the box.
    EXPECT_EQ(box.owner, PatchDialog);
    EXPECT_FALSE(during[0].mainShown);
    EXPECT_TRUE(during[0].progressShown);
    EXPECT_TRUE(during[0].ownerShown);
    EXPECT_EQ(during[0].progressLeft, left);
    EXPECT_EQ(during[0].progressTop, top);
    // Afterwards: the main window back where it was, the paths as entered.
    EXPECT_TRUE(Form1->Visible());
    EXPECT_FALSE(PatchDialog->Visible());
    EXPECT_EQ(Form1->Left(), left);
    EXPECT_EQ(Form1->Top(), top);
    EXPECT_EQ(Form1->FileName->Text(), c.target);
    EXPECT_EQ(Form1->IPSName->Text(), c.patch);
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
    auto after = dir.Names();
    if (c.removePatchOnRun) after.push_back("hack.ips");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "no safety copy or other file left";
  }
}

TEST_F(MainForm, ProgressWindowShowsTheLastRecordUnderTheBox) {
  TempFolder dir;
  const CommandCase c = MakeCommandCase(dir, prOk);  // records at 2 and 12
  Patch(c.target, c.patch);
  ASSERT_EQ(during.size(), 1u);
  // The run's last step, the sync of the patched file, keeps the record beside it.
  EXPECT_EQ(during[0].status, "Closing files...");
  EXPECT_EQ(during[0].number, "1");
  EXPECT_EQ(during[0].offsetHex, "0x0000000C");
}

// The command's first long step, the safety copy, starts right after BeginRun:
// by then the progress window must be on screen and drawn, with no event loop
// in between.
TEST_F(MainForm, ProgressWindowIsDrawnBeforeTheFirstLongStep) {
  PaintCounter progress(*PatchDialog);
  Form1->BeginRun();
  EXPECT_FALSE(Form1->Visible());
  EXPECT_TRUE(PatchDialog->Visible());
  EXPECT_GE(progress.Paints(), 1);
  Form1->ShowStep(skSafetyCopy, 1, 2);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making safety copy of the file... 50 %");
  Form1->EndRun();
  EXPECT_TRUE(Form1->Visible());
  EXPECT_FALSE(PatchDialog->Visible());
}

TEST_F(MainForm, MissingPathsShowTheBoxAndNothingElse) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "target");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(0, "X").Build());
  std::filesystem::create_directory(dir / "folder");
  const struct {
    const char* name;
    std::string target, patch;
    std::string cause;  // the last line the system's reason adds, naming the file, if any
  } rows[] = {
      {"both empty", "", "", ""},
      {"target empty", "", dir / "hack.ips", ""},
      {"patch names a folder", dir / "game.smc", dir / "folder", "\n" + dir / "folder" + ": Not a regular file"},
      {"target missing", dir / "missing.smc", dir / "hack.ips", ""},
  };
  const auto names = dir.Names();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runner.boxes.clear();
    during.clear();
    Patch(row.target, row.patch);
    ASSERT_EQ(runner.boxes.size(), 1u);
    EXPECT_EQ(runner.boxes[0].text, std::string("One of the specified files doesn't exist") + row.cause);
    EXPECT_EQ(runner.boxes[0].caption, "Error");
    EXPECT_EQ(runner.boxes[0].icon, TBoxIcon::Error);
    EXPECT_EQ(runner.boxes[0].owner, Form1);
    EXPECT_TRUE(during[0].mainShown);
    EXPECT_FALSE(during[0].progressShown);
    EXPECT_TRUE(Form1->Visible());
    EXPECT_EQ(dir.Names(), names);
  }
}

TEST_F(MainForm, ZipTargetIsPatchedInsideItsArchive) {
  TempFolder dir;
  const Bytes patch = IpsBuilder().Plain(1, "ab").Build();
  WriteZip(dir / "Game.Zip", {{"game.smc", "0123456789"}, {"readme.txt", "hello"}});
  WriteFile(dir / "hack.ips", patch);
  Patch(dir / "Game.Zip", dir / "hack.ips");
  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_EQ(runner.boxes[0].text, "File patched successfully.");
  const auto entries = ReadZip(dir / "Game.Zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, ApplyModel("0123456789", patch));
  EXPECT_EQ(entries[1].data, "hello");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Game.Zip", "hack.ips"}));
  EXPECT_EQ(Form1->FileName->Text(), dir / "Game.Zip") << "the engine's upper-casing stays inside the engine";
}

TEST_F(MainForm, OptionsReachTheEngine) {
  const struct {
    bool backup, log;
  } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.backup) + std::to_string(row.log));
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, prOk);
    Form1->Options->SetChecked(0, row.backup);
    Form1->Options->SetChecked(1, row.log);
    Patch(c.target, c.patch);
    EXPECT_EQ(std::filesystem::exists(c.target + ".BAK"), row.backup);
    EXPECT_EQ(std::filesystem::exists(c.target + ".LOG.TXT"), row.log);
  }
}

// One dialog for both buttons: it opens on the file chosen last, at the filter
// position chosen then, whatever filter it is given; cancelling changes
// nothing, not even the process's current folder.
TEST_F(MainForm, BrowsingSharesOneDialogThatRemembersFileAndFilter) {
  TempFolder dir;
  const std::string chosen = dir / "game.smc";
  WriteFile(chosen, "x");
  const auto cwd = std::filesystem::current_path();
  bool accept = false;
  runner.onOpenDialog = [&](TNativeOpenDialog& dialog) { return accept && Choose(dialog, chosen, 2); };
  TypeInto(*Form1->FileName, "typed by hand");
  TypeInto(*Form1->IPSName, "typed as well");

  ClickOn(*Form1->SpeedButton4);  // cancelled
  EXPECT_EQ(Form1->FileName->Text(), "typed by hand");
  accept = true;
  ClickOn(*Form1->SpeedButton4);
  EXPECT_EQ(Form1->FileName->Text(), chosen);
  accept = false;
  ClickOn(*Form1->SpeedButton5);  // cancelled
  EXPECT_EQ(Form1->IPSName->Text(), "typed as well");

  ASSERT_EQ(runner.openDialogs.size(), 3u);
  for (const SeenOpenDialog& seen : runner.openDialogs) EXPECT_EQ(seen.owner, Form1);
  EXPECT_EQ(runner.openDialogs[0].filters, 2) << "the target's";
  EXPECT_EQ(runner.openDialogs[0].filterIndex, 1) << "the first until one is chosen";
  EXPECT_EQ(runner.openDialogs[0].file, "");
  EXPECT_EQ(runner.openDialogs[2].filters, 4) << "the patch's";
  EXPECT_EQ(runner.openDialogs[2].file, chosen) << "opens on the file chosen last";
  EXPECT_EQ(runner.openDialogs[2].filterIndex, 2) << "and at the filter position chosen then";
  EXPECT_FALSE(runner.openDialogs[0].several) << "one file to patch";
  EXPECT_TRUE(runner.openDialogs[2].several) << "several patches";
  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

// One file dropped becomes the path as it is. Of several, the file to patch
// takes the first; the patch field takes them all, each in double quotes, in
// the order dropped.
TEST_F(MainForm, DroppedFileBecomesThePath) {
#ifdef _WIN32
  const std::vector<std::string> dropped = {"C:\\some folder\\Game File \xc3\xa9.smc", "C:\\other.ips"};
#else
  const std::vector<std::string> dropped = {"/some/folder/Game File \xc3\xa9.smc", "/other.ips"};
#endif
  const struct {
    TEdit* edit;
    std::vector<std::string> dropped;
    std::string text;
  } rows[] = {
      {Form1->FileName, {dropped[0]}, dropped[0]},
      {Form1->FileName, dropped, dropped[0]},
      {Form1->IPSName, {dropped[0]}, dropped[0]},
      {Form1->IPSName, dropped, "\"" + dropped[0] + "\" \"" + dropped[1] + "\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edit->Name() + " " + std::to_string(row.dropped.size()));
    TypeInto(*row.edit, "old text");
    EXPECT_TRUE(DropFiles(*row.edit, row.dropped));
    EXPECT_EQ(row.edit->Text(), row.text);
  }
  EXPECT_TRUE(runner.boxes.empty());
}

// A button pressed by its accelerator may show itself pressed for a moment
// before it acts, as on the classic desktop.
TEST_F(MainForm, AcceleratorsPressTheButtons) {
  PressAlt(*Form1, 'p');
  ASSERT_TRUE(WaitUntil([&] { return !runner.boxes.empty(); })) << "Alt+P runs the patch command";
  EXPECT_EQ(runner.boxes[0].text, "One of the specified files doesn't exist");

  PressAlt(*Form1, 'A');
  EXPECT_TRUE(WaitUntil([&] { return runner.modalForms == 1; })) << "Alt+A shows About";

  PressAlt(*Form1, 'x');
  HandleEvents();
  EXPECT_EQ(runner.boxes.size(), 1u) << "no button has Alt+X";
  EXPECT_EQ(runner.modalForms, 1);
}

// A requested log that could not be made (its name, the target's plus
// ".LOG.TXT", is over the 255 characters a name may have): the result's box
// says so in its last lines, as the terminal does.
TEST_F(MainForm, ResultBoxTellsOfALogThatCouldNotBeWritten) {
  TempFolder dir;
  const std::string target = dir / (std::string(250, 'g') + ".smc");
  WriteFile(target, "0123456789");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(1, "ab").Build());
  Form1->Options->SetChecked(1, true);
  Patch(target, dir / "hack.ips");
  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_EQ(runner.boxes[0].text, "File patched successfully.\nThe log file could not be created.\nFile name too long");
  EXPECT_EQ(runner.boxes[0].caption, "Varnel 2.0");
  EXPECT_EQ(ReadFile(target), "0ab3456789");
  // The safety copy, whose numbered name would be too long as well, took a
  // short one, and is gone.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{std::string(250, 'g') + ".smc", "hack.ips"}));
}
