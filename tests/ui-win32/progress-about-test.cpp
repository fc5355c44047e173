// The progress window and the About window on Win32: the fields cleared on
// showing and filled by PatchProgress, as the windows paint them; unknown
// events leaving everything alone; no way to close either window but the
// program's own; About's OK closing it through the real modal loop.
#include <gtest/gtest.h>

#include <climits>

#include "Win32TestSupport.h"

namespace {

class ProgressWindow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    PatchDialog->Show();
  }

  // The panels as the system reads their windows; the status line has none.
  std::vector<std::string> Fields() const {
    return {PatchDialog->Msg->Caption(), TextOf(HwndOf(*PatchDialog->PNum)), TextOf(HwndOf(*PatchDialog->Size)),
            TextOf(HwndOf(*PatchDialog->OffsDec)), TextOf(HwndOf(*PatchDialog->OffsHex))};
  }

  std::vector<TPanel*> NumberPanels() const {
    return {PatchDialog->PNum, PatchDialog->Size, PatchDialog->OffsDec, PatchDialog->OffsHex};
  }

  // Text pixels painted inside a panel's bevel, or in the status line.
  static int Ink(HWND hwnd, const RECT& area) { return Rendering(hwnd).Count(SystemRgb(COLOR_WINDOWTEXT), area); }
  static int PanelInk(TPanel* panel) { return Ink(HwndOf(*panel), RECT{1, 1, panel->Width() - 1, panel->Height() - 1}); }
  int StatusInk() const { return Ink(HwndOf(*PatchDialog->GroupBox1), RECT{6, 14, 290, 27}); }
};

}  // namespace

// The texts themselves are ApplyProgressEvent's (tests/app/progress-texts-test.cpp);
// here a record and then a status-only event show that each field gets its own
// text, painted, and that the fields an event leaves alone keep theirs.
TEST_F(ProgressWindow, FieldsShowTheTextsOfTheEvents) {
  ProgressTexts expected;
  for (const int32_t kind : {peRecord, peClosing}) {
    SCOPED_TRACE(kind);
    ApplyProgressEvent(expected, kind == peRecord ? 255 : 1, 3, 7, kind);
    PatchProgress(kind == peRecord ? 255 : 1, 3, 7, kind);
    EXPECT_EQ(Fields(), (std::vector<std::string>{expected.Msg, expected.PNum, expected.Size, expected.OffsDec,
                                                  expected.OffsHex}));
    for (TPanel* panel : NumberPanels()) EXPECT_GT(PanelInk(panel), 5) << panel->Name();
    EXPECT_GT(StatusInk(), 20);
    // The status line takes the width of its text.
    EXPECT_GT(PatchDialog->Msg->Native().bounds.right - PatchDialog->Msg->Native().bounds.left, 50);
  }
  EXPECT_EQ(Fields()[4], "0x000000FF") << "the record's, under \"Closing files...\"";
}

TEST_F(ProgressWindow, ShowingClearsTheFields) {
  PatchProgress(255, 3, 7, peRecord);
  PatchDialog->Close();
  EXPECT_FALSE(IsWindowVisible(HwndOf(*PatchDialog)));
  PatchDialog->Show();
  EXPECT_EQ(Fields(), std::vector<std::string>(5, ""));
  for (TPanel* panel : NumberPanels()) EXPECT_EQ(PanelInk(panel), 0) << panel->Name();
  EXPECT_EQ(StatusInk(), 0);
}

// Unknown kinds change nothing and have nothing repainted.
TEST_F(ProgressWindow, UnknownKindsAreIgnored) {
  PatchProgress(255, 3, 7, peRecord);
  const HWND window = HwndOf(*PatchDialog);
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  const auto before = Fields();
  for (int32_t kind : {4, -1, INT32_MAX, INT32_MIN}) PatchProgress(1, 2, 3, kind);
  EXPECT_EQ(Fields(), before);
  for (TControl* control : std::vector<TControl*>{PatchDialog, PatchDialog->GroupBox1, PatchDialog->PNum,
                                                  PatchDialog->Size, PatchDialog->OffsDec, PatchDialog->OffsHex}) {
    EXPECT_FALSE(GetUpdateRect(HwndOf(*control), nullptr, FALSE)) << control->Name() << " waits for a paint";
  }
}

// The system's close request (the caption button, Alt+F4) closes only the main
// window; the other two have no close button and stay.
TEST_F(ProgressWindow, OnlyTheMainWindowClosesOnRequest) {
  AboutDlg->Show();
  const struct {
    TForm* form;
    bool closes;
  } rows[] = {{PatchDialog, false}, {AboutDlg, false}, {Form1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form->Name());
    SendMessageW(HwndOf(*row.form), WM_CLOSE, 0, 0);
    EXPECT_EQ(IsWindowVisible(HwndOf(*row.form)) == FALSE, row.closes);
  }
}

// However a window is minimised (the window manager's menu or keys, or a
// caption button it draws whatever the window asks for), the three fixed-size
// windows come straight back, as in the Qt backend: a progress window minimised
// during a run, an error box it owns, or About taking the main window down
// with it would leave nothing on screen.
TEST_F(ProgressWindow, MinimisedWindowsComeBackAtOnce) {
  for (TForm* form : {static_cast<TForm*>(PatchDialog), static_cast<TForm*>(AboutDlg), static_cast<TForm*>(Form1)}) {
    SCOPED_TRACE(form->Name());
    form->Show();
    HWND hwnd = HwndOf(*form);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsIconic(hwnd)) << "through the window menu";
    ShowWindow(hwnd, SW_MINIMIZE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_FALSE(IsIconic(hwnd)) << "minimised by someone else";
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(IsWindowVisible(HwndOf(*Form1))) << "the main window stays up";
  }
}

using AboutWindow = WindowsTest;

// The layer's own modal loop runs here: the user's click or Alt+O is put on the
// queue before it starts, and a quit message behind them ends the loop should
// the form fail to close, so the test cannot hang.
TEST_F(AboutWindow, OkClosesItFromTheModalLoop) {
  const HWND ok = HwndOf(*AboutDlg->SpeedButton1), about = HwndOf(*AboutDlg), main = HwndOf(*Form1);
  const struct {
    const char* name;
    std::function<void()> press;
  } rows[] = {
      {"click", [&] {
         PostMessageW(ok, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 14));
         PostMessageW(ok, WM_LBUTTONUP, 0, MAKELPARAM(50, 14));
       }},
      {"Alt+O", [&] { PostMessageW(about, WM_SYSCHAR, 'o', 1 << 29 | 1); }},
  };
  const TNotifyEvent close = AboutDlg->SpeedButton1->OnClick;
  bool shown = false, mainEnabled = true;
  AboutDlg->SpeedButton1->OnClick = [&](TObject* sender) {
    mainEnabled = IsWindowEnabled(main);
    close(sender);
  };
  runner.onModalForm = [&](TForm& form) {
    shown = IsWindowVisible(about) && form.Modal();
    PostQuitMessage(0);
    runner.ModalRunner::RunModalForm(form);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shown = false;
    mainEnabled = true;
    // Posted before the showing, so they wait in the queue for the loop; the
    // quit message is posted behind them.
    row.press();
    ClickAt(HwndOf(*Form1->SpeedButton2), 50, 12);
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(mainEnabled) << "the main window takes no input meanwhile";
    EXPECT_FALSE(IsWindowVisible(about));
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsWindowEnabled(main));
  }
  EXPECT_EQ(runner.modalForms, 2);
}
