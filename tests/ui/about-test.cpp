// The About window: shown modally from the main window, closed by "&OK".
#include <gtest/gtest.h>

#include <QTest>

#include "UiTestSupport.h"

using AboutWindow = WindowsTest;

TEST_F(AboutWindow, ShownModallyAndClosedByOk) {
  bool modal = false, shown = false;
  runner.onModalForm = [&](TForm& form) {
    shown = form.Visible();
    modal = form.Modal() && WidgetOf(form)->isModal();
    QTest::mouseClick(WidgetOf(*AboutDlg->SpeedButton1), Qt::LeftButton);
  };
  Form1->SpeedButton2->Click();
  EXPECT_EQ(runner.modalForms, 1);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(modal);
  EXPECT_FALSE(AboutDlg->Visible());
  EXPECT_TRUE(Form1->Visible());
}

TEST_F(AboutWindow, AltOClosesIt) {
  runner.onModalForm = [&](TForm& form) {
    QApplication::setActiveWindow(WidgetOf(form));
    QTest::keyClick(WidgetOf(form), Qt::Key_O, Qt::AltModifier);
    // The button shows itself pressed for a moment before it acts.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.Visible(); }));
  };
  Form1->SpeedButton2->Click();
  EXPECT_FALSE(AboutDlg->Visible());
}

TEST_F(AboutWindow, NoCaptionButtonsAndTheWindowManagerCannotCloseIt) {
  bool stillShown = false;
  runner.onModalForm = [&](TForm& form) {
    EXPECT_FALSE(WidgetOf(form)->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    WidgetOf(form)->close();
    stillShown = form.Visible();
    AboutDlg->SpeedButton1->Click();
  };
  Form1->SpeedButton2->Click();
  EXPECT_TRUE(stillShown);
}

// Only the first showing centres it; afterwards it opens where it was left.
TEST_F(AboutWindow, SecondShowingKeepsThePlace) {
  QPoint first, second;
  runner.onModalForm = [&](TForm& form) {
    if (first.isNull()) {
      first = WidgetOf(form)->pos();
      WidgetOf(form)->move(first + QPoint(37, 21));
    } else {
      second = WidgetOf(form)->pos();
    }
    form.Close();
  };
  Form1->SpeedButton2->Click();
  Form1->SpeedButton2->Click();
  EXPECT_EQ(second, first + QPoint(37, 21));
}
