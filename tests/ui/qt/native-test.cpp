// What only the Qt windows have: the window flags that leave out close buttons,
// the modality Qt itself sees, the check list's third state, the name filters
// of Qt's file dialog and the settings it would write, the focus Qt gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QTest>

#include "QtAccess.h"
#include "TestFiles.h"
#include "UiTestSupport.h"

using namespace testfiles;

using QtWindows = WindowsTest;

TEST_F(QtWindows, ProgressAndAboutHaveNoCloseButton) {
  for (TForm* form : {static_cast<TForm*>(PatchDialog), static_cast<TForm*>(AboutDlg)}) {
    SCOPED_TRACE(form->Name());
    EXPECT_FALSE(WidgetOf(*form)->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  }
  EXPECT_FALSE(WidgetOf(*PatchDialog)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
}

TEST_F(QtWindows, AboutIsModalForQt) {
  bool modal = false;
  runner.onModalForm = [&](TForm& form) {
    modal = WidgetOf(form)->isModal();
    form.Close();
  };
  Form1->SpeedButton2->Click();
  EXPECT_TRUE(modal);
}

// Only the fully checked state counts.
TEST_F(QtWindows, PartlyCheckedOptionIsOff) {
  auto* list = static_cast<QListWidget*>(WidgetOf(*Form1->Options));
  list->item(0)->setCheckState(Qt::PartiallyChecked);
  EXPECT_FALSE(Form1->Options->Checked(0));
}

// Qt's dialog lists each filter with its patterns as Qt matches them.
TEST_F(QtWindows, PatchFilterAsQtListsIt) {
  QStringList filters;
  runner.onOpenDialog = [&](TNativeOpenDialog& native) {
    filters = native.dialog.nameFilters();
    return false;
  };
  Form1->SpeedButton5->Click();
  ASSERT_EQ(filters.size(), 4);
  EXPECT_EQ(filters[3].toStdString().rfind("BPS, UPS, IPS32, PPF and xdelta Patches (*.BPS;*.UPS;*.IPS;*.PPF;*.XDELTA;*.VCDIFF) (", 0), 0u);
}

TEST_F(QtWindows, FirstInTabOrderHasTheFocus) {
  QWidget* window = WidgetOf(*Form1);
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(QApplication::focusWidget(), WidgetOf(*Form1->Options));
}

namespace {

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

}  // namespace

// The program keeps no settings: a file chosen in the open dialog, and a dialog
// cancelled, leave nothing in HOME (the test program's own, see ui-test-main.cpp),
// where Qt's dialog writes .config/QtProject.conf with a folder history.
TEST_F(QtWindows, BrowsingWritesNoSettingsFile) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && std::string(home).find("varnel-test-") != std::string::npos) << "not the tests' own HOME";
  TempFolder dir;
  WriteFile(dir / "game.smc", "x");
  runner.onOpenDialog = [&](TNativeOpenDialog& dialog) {
    return runner.openDialogs.size() == 1 && Choose(dialog, dir / "game.smc", 1);
  };
  Form1->SpeedButton4->Click();
  Form1->SpeedButton5->Click();
  EXPECT_EQ(runner.openDialogs.size(), 2u);
  EXPECT_EQ(Form1->FileName->Text(), dir / "game.smc");
  EXPECT_EQ(FilesBelow(home), std::vector<std::string>{});
}
