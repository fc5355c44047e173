// The progress window and PatchProgress on every backend: what each event
// shows, clearing on showing, painting while no events are handled, and no way
// to close it but the program's own.
#include <gtest/gtest.h>

#include <climits>

#include "UiTestSupport.h"

namespace {

class ProgressWindow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    PatchDialog->Show();
    WaitUntilOnScreen(*PatchDialog);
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
  HandleEvents();
  const auto before = Fields();
  PaintCounter number(*PatchDialog->PNum), status(*PatchDialog->Msg);
  for (int32_t kind : {4, -1, INT32_MAX, INT32_MIN}) PatchProgress(1, 2, 3, kind);
  TForm::PaintPending();
  HandleEvents();
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(number.Paints() + status.Paints(), 0);
}

TEST_F(ProgressWindow, ShowingClearsTheFields) {
  PatchProgress(255, 3, 7, peRecord);
  PatchDialog->Close();
  EXPECT_FALSE(PatchDialog->Visible());
  PatchDialog->Show();
  EXPECT_EQ(Fields(), std::vector<std::string>(5, ""));
}

// The first event after showing is painted at once, without an event loop.
TEST_F(ProgressWindow, UpdatePaintsWithoutAnEventLoop) {
  PaintCounter number(*PatchDialog->PNum);
  PatchProgress(255, 3, 7, peRecord);
  EXPECT_GE(number.Paints(), 1);
}

// Whether or not a paint was skipped as too soon, a box only comes up once the
// latest texts are painted.
TEST_F(ProgressWindow, LatestTextsArePaintedBeforeABox) {
  PatchProgress(1, 1, 1, peRecord);
  PaintCounter number(*PatchDialog->PNum);
  PatchProgress(2, 2, 2, peRecord);
  int paintsBeforeBox = -1;
  runner.onBox = [&](const TShownBox&) { paintsBeforeBox = number.Paints(); };
  MessageDlg("done", mtCustom, mbOK, 0);
  EXPECT_GE(paintsBeforeBox, 1);
}

// The system's close request (the caption button, Alt+F4, the window manager)
// closes only the main window; the other two have no close button and stay.
TEST_F(ProgressWindow, OnlyTheMainWindowClosesOnRequest) {
  AboutDlg->Show();
  const struct {
    TForm* form;
    bool closes;
  } rows[] = {{PatchDialog, false}, {AboutDlg, false}, {Form1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form->Name());
    AskToClose(*row.form);
    EXPECT_EQ(!row.form->Visible(), row.closes);
  }
}

// A long step shows its text and percentage in the status line, painted at
// once; reports closer together than 100 ms are not painted, and the record
// fields keep their values.
TEST_F(ProgressWindow, LongStepsShowTheirPercentagePaced) {
  PatchProgress(255, 3, 7, peRecord);
  PaintCounter status(*PatchDialog->Msg);
  PatchStepProgress(skBackup, 45, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 45 %");
  EXPECT_GE(status.Paints(), 1);
  const int paints = status.Paints();
  PatchStepProgress(skBackup, 46, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 45 %") << "too soon";
  EXPECT_EQ(status.Paints(), paints);
  PatchStepProgress(skBackup, 100, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Making backup of the file... 100 %") << "the last report, at once";
  EXPECT_GT(status.Paints(), paints);
  PatchStepProgress(skCompress, 1, 100);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files... 1 %") << "a new step is shown at once";
  EXPECT_EQ(PatchDialog->OffsHex->Caption(), "0x000000FF");
  PatchStepProgress(9, 1, 2);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files... 1 %") << "unknown step";
  // The syncs at the end of a run: the closing step, with no percentage.
  PatchStepProgress(skSave, 0, 0);
  EXPECT_EQ(PatchDialog->Msg->Caption(), "Closing files...");
}
