// The program's start-up and message loop, run for real: a timer inside the
// loop looks at the windows and closes the main one.
#include <gtest/gtest.h>

#include <QTimer>

#include "QtAccess.h"
#include "UiTestSupport.h"
#include "Varnel.h"

namespace {

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override { SetModalRunner(&runner); }
  void TearDown() override { SetModalRunner(nullptr); }
  TApplication application;
  RecordingRunner runner;
};

}  // namespace

TEST_F(StartUp, CreatesTheThreeWindowsInOrderAndShowsOnlyTheMainOne) {
  std::vector<std::string> names, classes;
  bool mainShown = false, aboutShown = true, progressShown = true;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < Application->FormCount(); ++i) {
      names.push_back(Application->Forms(i)->Name());
      classes.push_back(Application->Forms(i)->ClassName());
    }
    mainShown = Form1->Visible();
    aboutShown = AboutDlg->Visible();
    progressShown = PatchDialog->Visible();
    Form1->Close();
  });
  // Returns only because closing the main window ended the loop.
  EXPECT_EQ(VarnelMain(), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Form1", "AboutDlg", "PatchDialog"}));
  EXPECT_EQ(classes, (std::vector<std::string>{"TForm1", "TAboutDlg", "TPatchDialog"}));
  EXPECT_EQ(Application->MainForm(), Application->Forms(0));
  EXPECT_EQ(Application->Title(), "Varnel 2.0");
  EXPECT_TRUE(mainShown);
  EXPECT_FALSE(aboutShown);
  EXPECT_FALSE(progressShown);
  EXPECT_TRUE(runner.boxes.empty());
}

// Closing or hiding any other window leaves the program running.
TEST_F(StartUp, OnlyTheMainWindowEndsTheProgram) {
  bool stillRunning = false;
  QTimer::singleShot(0, [&] {
    Form1->Hide();
    PatchDialog->Show();
    PatchDialog->Close();
    QTimer::singleShot(0, [&] {
      stillRunning = true;
      Form1->Close();
    });
  });
  EXPECT_EQ(VarnelMain(), 0);
  EXPECT_TRUE(stillRunning);
}

TEST_F(StartUp, ExceptionInAHandlerIsShownAndTheProgramGoesOn) {
  bool stillRunning = false;
  QTimer::singleShot(0, [&] {
    Form1->SpeedButton2->OnClick = [](TObject*) { throw Exception("Something broke"); };
    Form1->SpeedButton2->Click();
    QTimer::singleShot(0, [&] {
      stillRunning = Form1->Visible();
      Form1->Close();
    });
  });
  EXPECT_EQ(VarnelMain(), 0);
  EXPECT_TRUE(stillRunning);
  ASSERT_EQ(runner.boxes.size(), 1u);
  // The standard box adds the full stop the message lacks.
  EXPECT_EQ(runner.boxes[0].text, "Something broke.");
  EXPECT_EQ(runner.boxes[0].caption, "Varnel 2.0");
  EXPECT_EQ(runner.boxes[0].icon, TBoxIcon::Error);
  EXPECT_EQ(runner.boxes[0].owner, Form1);
}
