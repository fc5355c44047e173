// The About window on every backend: shown modally from the main window,
// closed by "&OK" (clicked or Alt+O) and by nothing else, opening where it was
// left.
#include <gtest/gtest.h>

#include "UiTestSupport.h"

using AboutWindow = WindowsTest;

TEST_F(AboutWindow, ShownModallyAndClosedByOk) {
  bool modal = false, shown = false;
  runner.onModalForm = [&](TForm& form) {
    shown = form.Visible();
    modal = form.Modal();
    ClickOn(*AboutDlg->SpeedButton1);
  };
  ClickOn(*Form1->SpeedButton2);
  EXPECT_EQ(runner.modalForms, 1);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(modal);
  EXPECT_FALSE(AboutDlg->Visible());
  EXPECT_TRUE(Form1->Visible());
}

TEST_F(AboutWindow, AltOClosesIt) {
  runner.onModalForm = [&](TForm& form) {
    PressAlt(form, 'o');
    // The button may show itself pressed for a moment before it acts.
    EXPECT_TRUE(WaitUntil([&] { return !form.Visible(); }));
  };
  ClickOn(*Form1->SpeedButton2);
  EXPECT_EQ(runner.modalForms, 1);
  EXPECT_FALSE(AboutDlg->Visible());
}

TEST_F(AboutWindow, CloseRequestLeavesItUp) {
  bool stillShown = false;
  runner.onModalForm = [&](TForm& form) {
    AskToClose(form);
    stillShown = form.Visible();
    AboutDlg->SpeedButton1->Click();
  };
  ClickOn(*Form1->SpeedButton2);
  EXPECT_TRUE(stillShown);
}

// Only the first showing centres it; afterwards it opens where it was left.
TEST_F(AboutWindow, SecondShowingKeepsThePlace) {
  int firstLeft = 0, firstTop = 0, secondLeft = 0, secondTop = 0;
  runner.onModalForm = [&](TForm& form) {
    if (runner.modalForms == 1) {
      firstLeft = form.Left();
      firstTop = form.Top();
      DragBy(form, 37, 21);
    } else {
      secondLeft = form.Left();
      secondTop = form.Top();
    }
    form.Close();
  };
  ClickOn(*Form1->SpeedButton2);
  ClickOn(*Form1->SpeedButton2);
  EXPECT_EQ(runner.modalForms, 2);
  EXPECT_EQ(secondLeft, firstLeft + 37);
  EXPECT_EQ(secondTop, firstTop + 21);
}
