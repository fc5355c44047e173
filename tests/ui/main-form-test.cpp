// The main window's commands against the real engine and real files: patching
// with every result, missing paths, the options, browsing, dropping files and
// the keyboard accelerators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "CommandCases.h"
#include "UiTestSupport.h"

using namespace testfiles;

namespace {

// Removes a file as soon as the progress window is shown, that is after the
// command has checked that it exists.
class RemoveOnShow : public QObject {
 public:
  RemoveOnShow(QWidget* window, std::string path) : path_(std::move(path)) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) std::remove(path_.c_str());
    return false;
  }

 private:
  std::string path_;
};

// The window state while a box is up.
struct DuringBox {
  bool mainShown = true;
  bool progressShown = false;
  int progressLeft = -1, progressTop = -1;
  std::string status, number, offsetHex;
};

class MainForm : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    runner.onBox = [this](const ShownBox&) {
      DuringBox seen;
      seen.mainShown = Form1->Visible();
      seen.progressShown = PatchDialog->Visible();
      seen.progressLeft = PatchDialog->Left();
      seen.progressTop = PatchDialog->Top();
      seen.status = PatchDialog->Msg->Caption();
      seen.number = PatchDialog->PNum->Caption();
      seen.offsetHex = PatchDialog->OffsHex->Caption();
      during.push_back(seen);
    };
  }

  void Patch(const std::string& target, const std::string& patch) {
    Form1->FileName->SetText(target);
    Form1->IPSName->SetText(patch);
    Form1->SpeedButton3->Click();
  }

  std::vector<DuringBox> during;
};

}  // namespace

TEST_F(MainForm, EachResultShowsItsOwnBoxOverTheProgressWindow) {
  for (int32_t code : CommandCaseCodes()) {
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, code);
    const auto names = dir.Names();
    RemoveOnShow remover(WidgetOf(*PatchDialog), c.removePatchOnRun ? c.patch : std::string(dir / "none"));
    runner.boxes.clear();
    during.clear();
    Form1->Options->SetChecked(0, BackupRequested(c.options));
    const int left = Form1->Left(), top = Form1->Top();

    Patch(c.target, c.patch);

    SCOPED_TRACE(c.name);
    ASSERT_EQ(runner.boxes.size(), 1u);
    EXPECT_EQ(runner.boxes[0].text, PatchResultMessage(code) + c.cause);
    EXPECT_EQ(runner.boxes[0].buttons, (std::vector<std::string>{"OK"}));
    if (code == prOk) {
      EXPECT_EQ(runner.boxes[0].title, "Varnel 2.0");
      EXPECT_EQ(runner.boxes[0].icon, QMessageBox::NoIcon);
    } else {
      EXPECT_EQ(runner.boxes[0].title, "Error");
      EXPECT_EQ(runner.boxes[0].icon, QMessageBox::Critical);
    }
    // The progress window stood in the main window's place while the box was up.
    EXPECT_FALSE(during[0].mainShown);
    EXPECT_TRUE(during[0].progressShown);
    EXPECT_EQ(during[0].progressLeft, left);
    EXPECT_EQ(during[0].progressTop, top);
    // Afterwards: the main window back where it was, paths as entered.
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
  PaintCounter progress(WidgetOf(*PatchDialog));
  Form1->BeginRun();
  EXPECT_FALSE(Form1->Visible());
  EXPECT_TRUE(PatchDialog->Visible());
  EXPECT_GE(progress.paints, 1);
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
    PaintCounter progressShows(WidgetOf(*PatchDialog));
    Patch(row.target, row.patch);
    ASSERT_EQ(runner.boxes.size(), 1u);
    EXPECT_EQ(runner.boxes[0].text, std::string("One of the specified files doesn't exist") + row.cause);
    EXPECT_EQ(runner.boxes[0].title, "Error");
    EXPECT_EQ(runner.boxes[0].icon, QMessageBox::Critical);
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

// Only the fully checked state counts.
TEST_F(MainForm, PartlyCheckedOptionIsOff) {
  auto* list = static_cast<QListWidget*>(WidgetOf(*Form1->Options));
  list->item(0)->setCheckState(Qt::PartiallyChecked);
  EXPECT_FALSE(Form1->Options->Checked(0));
}

TEST_F(MainForm, BrowsingSharesOneDialogThatRemembersFileAndFilter) {
  TempFolder dir;
  WriteFile(dir / "game.smc", "x");
  const auto cwd = std::filesystem::current_path();
  QStringList filtersSeen;
  QString directorySeen, selectedSeen;
  runner.onOpenDialog = [&](QFileDialog& dialog) {
    filtersSeen = dialog.nameFilters();
    directorySeen = dialog.directory().absolutePath();
    selectedSeen = dialog.selectedNameFilter();
    if (runner.openDialogs > 1) return false;  // the second time the user cancels
    dialog.selectNameFilter(filtersSeen[1]);
    dialog.selectFile(QString::fromStdString(dir / "game.smc"));
    return true;
  };
  Form1->IPSName->SetText("typed by hand");

  Form1->SpeedButton4->Click();
  EXPECT_EQ(Form1->FileName->Text(), dir / "game.smc");
  EXPECT_EQ(filtersSeen.size(), 2) << "the target filter";

  Form1->SpeedButton5->Click();
  EXPECT_EQ(filtersSeen.size(), 4) << "the patch filter";
  EXPECT_EQ(filtersSeen[3].toStdString().rfind("BPS, UPS and IPS32 Patches (*.BPS;*.UPS;*.IPS) (", 0), 0u);
  EXPECT_EQ(directorySeen.toStdString(), dir.path()) << "opens where the last file was chosen";
  EXPECT_EQ(selectedSeen, "IPS Patches (*.IPS)") << "and at the filter position chosen then";
  EXPECT_EQ(Form1->IPSName->Text(), "typed by hand") << "cancelled";
  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

// Every file under `folder`, recursively, but those of .cache/ (what a library
// keeps to go faster, fontconfig's for one: no settings).
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = std::filesystem::relative(it->path(), folder).string();
    if (relative == ".cache") {
      it.disable_recursion_pending();
    } else if (!it->is_directory()) {
      found.push_back(relative);
    }
  }
  return found;
}

// The program keeps no settings: a file chosen in the open dialog, and a dialog
// cancelled, leave nothing in HOME (the test program's own, see ui-test-main.cpp),
// where Qt's dialog writes .config/QtProject.conf with a folder history.
TEST_F(MainForm, BrowsingWritesNoSettingsFile) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && std::string(home).find("varnel-test-") != std::string::npos) << "not the tests' own HOME";
  TempFolder dir;
  WriteFile(dir / "game.smc", "x");
  runner.onOpenDialog = [&](QFileDialog& dialog) {
    if (runner.openDialogs > 1) return false;
    dialog.selectFile(QString::fromStdString(dir / "game.smc"));
    return true;
  };
  Form1->SpeedButton4->Click();
  Form1->SpeedButton5->Click();
  EXPECT_EQ(runner.openDialogs, 2);
  EXPECT_EQ(Form1->FileName->Text(), dir / "game.smc");
  EXPECT_EQ(FilesBelow(home), std::vector<std::string>{});
}

TEST_F(MainForm, DroppedFileBecomesThePath) {
  for (TEdit* edit : {Form1->FileName, Form1->IPSName}) {
    SCOPED_TRACE(edit->Name());
    edit->SetText("old text");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/some/folder/Game File.smc")});
    QWidget* widget = WidgetOf(*edit);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    EXPECT_EQ(edit->Text(), "/some/folder/Game File.smc");
  }
}

TEST_F(MainForm, AcceleratorsPressTheButtons) {
  QWidget* window = WidgetOf(*Form1);
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(QApplication::focusWidget(), WidgetOf(*Form1->Options)) << "first in tab order";

  // A button pressed by its accelerator shows itself pressed for a moment first.
  QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.boxes.empty(); })) << "Alt+P runs the patch command";
  EXPECT_EQ(runner.boxes[0].text, "One of the specified files doesn't exist");

  QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return runner.modalForms == 1; })) << "Alt+A shows About";
}

// A requested log that could not be made (its name, the target's plus
// ".LOG.TXT", is over the 255 bytes a name may have): the result's box says so
// in its last lines, as the terminal does.
TEST_F(MainForm, ResultBoxTellsOfALogThatCouldNotBeWritten) {
  TempFolder dir;
  const std::string target = dir / (std::string(250, 'g') + ".smc");
  WriteFile(target, "0123456789");
  WriteFile(dir / "hack.ips", IpsBuilder().Plain(1, "ab").Build());
  Form1->Options->SetChecked(1, true);
  Patch(target, dir / "hack.ips");
  ASSERT_EQ(runner.boxes.size(), 1u);
  EXPECT_EQ(runner.boxes[0].text, "File patched successfully.\nThe log file could not be created.\nFile name too long");
  EXPECT_EQ(runner.boxes[0].title, "Varnel 2.0");
  EXPECT_EQ(ReadFile(target), "0ab3456789");
}
