// The progress window and PatchProgress: what each event shows, clearing on
// show, and painting while no events are handled.
#include <gtest/gtest.h>

#include <climits>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

#include "UiTestSupport.h"

namespace {

class ProgressWindow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    PatchDialog->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(*PatchDialog)));
  }

  std::vector<std::string> Fields() const {
    return {PatchDialog->Msg->Caption(), PatchDialog->PNum->Caption(), PatchDialog->Size->Caption(),
            PatchDialog->OffsDec->Caption(), PatchDialog->OffsHex->Caption()};
  }
};

}  // namespace

// The texts themselves are ApplyProgressEvent's (tests/app/progress-texts-test.cpp);
// here a record and then a status-only event prove that each of the five fields
// shows its own text and that the fields an event leaves alone keep theirs.
TEST_F(ProgressWindow, FieldsShowTheTextsOfTheEvents) {
  ProgressTexts expected;
  for (const int32_t kind : {peRecord, peClosing}) {
    SCOPED_TRACE(kind);
    ApplyProgressEvent(expected, kind == peRecord ? 255 : 1, 3, 7, kind);
    PatchProgress(kind == peRecord ? 255 : 1, 3, 7, kind);
    EXPECT_EQ(Fields(), (std::vector<std::string>{expected.Msg, expected.PNum, expected.Size, expected.OffsDec,
                                                  expected.OffsHex}));
  }
  EXPECT_EQ(PatchDialog->OffsHex->Caption(), "0x000000FF") << "the record's, under \"Closing files...\"";
}

// Unknown kinds change nothing and have nothing painted.
TEST_F(ProgressWindow, UnknownKindsAreIgnored) {
  PatchProgress(255, 3, 7, peRecord);
  TForm::PaintPending();
  QCoreApplication::processEvents();
  const auto before = Fields();
  PaintCounter number(WidgetOf(*PatchDialog->PNum)), status(WidgetOf(*PatchDialog->Msg));
  for (int32_t kind : {4, -1, INT32_MAX, INT32_MIN}) PatchProgress(1, 2, 3, kind);
  QCoreApplication::processEvents();
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(number.paints + status.paints, 0);
}

TEST_F(ProgressWindow, ShowingClearsTheFields) {
  PatchProgress(255, 3, 7, peRecord);
  PatchDialog->Close();
  PatchDialog->Show();
  EXPECT_EQ(Fields(), std::vector<std::string>(5, ""));
}

// The first event after showing is painted at once, without an event loop.
TEST_F(ProgressWindow, UpdatePaintsWithoutAnEventLoop) {
  PaintCounter number(WidgetOf(*PatchDialog->PNum));
  PatchProgress(255, 3, 7, peRecord);
  EXPECT_GE(number.paints, 1);
}

// Whether or not a paint was skipped as too soon, a box only comes up once the
// latest texts are painted.
TEST_F(ProgressWindow, LatestTextsArePaintedBeforeABox) {
  PatchProgress(1, 1, 1, peRecord);
  PaintCounter number(WidgetOf(*PatchDialog->PNum));
  PatchProgress(2, 2, 2, peRecord);
  int paintsBeforeBox = -1;
  runner.onBox = [&](const ShownBox&) { paintsBeforeBox = number.paints; };
  MessageDlg("done", mtCustom, mbOK, 0);
  EXPECT_GE(paintsBeforeBox, 1);
}

TEST_F(ProgressWindow, UserCannotCloseIt) {
  EXPECT_FALSE(WidgetOf(*PatchDialog)->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(WidgetOf(*PatchDialog)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  WidgetOf(*PatchDialog)->close();  // as the window manager asks
  EXPECT_TRUE(PatchDialog->Visible());
}

// A long step shows its text and percentage in the status line, painted at
// once; reports closer together than 100 ms are not painted, and the record
// fields keep their values.
TEST_F(ProgressWindow, LongStepsShowTheirPercentagePaced) {
  PatchProgress(255, 3, 7, peRecord);
  PaintCounter status(WidgetOf(*PatchDialog->Msg));
  PatchStepProgress(skBackup, 45, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 45 %");
  EXPECT_GE(status.paints, 1);
  const int paints = status.paints;
  PatchStepProgress(skBackup, 46, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 45 %") << "too soon";
  EXPECT_EQ(status.paints, paints);
  PatchStepProgress(skBackup, 100, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 100 %") << "the last report, at once";
  EXPECT_GT(status.paints, paints);
  PatchStepProgress(skCompress, 1, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files... 1 %") << "a new step is shown at once";
  EXPECT_EQ(PatchDialog->OffsHex->Caption(), "0x000000FF");
  PatchStepProgress(9, 1, 2);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files... 1 %") << "unknown step";
  // The syncs at the end of a run: the closing step, with no percentage.
  PatchStepProgress(skSave, 0, 0);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files...");
}
