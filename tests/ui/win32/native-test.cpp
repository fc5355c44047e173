// What only the Win32 windows have, read back through the Win32 API: the
// check list ticked by clicks at its check boxes and by the space bar, the tab
// order as the dialog keys move it, the filter string the system dialog gets,
// the fields as the panels paint them, windows that come back from being
// minimised, and About closed from the layer's own modal loop.
#include <gtest/gtest.h>

#include <filesystem>

#include "CommandCases.h"
#include "Win32TestSupport.h"

using namespace testfiles;

namespace {

// The whole literal, inner nulls included.
template <size_t N>
std::wstring NullSeparated(const wchar_t (&text)[N]) {
  return std::wstring(text, N - 1);
}

// The filter list as the dialog got it, with its inner and final nulls.
std::wstring FilterOf(const OPENFILENAMEW& dialog) {
  std::wstring filter;
  for (const wchar_t* at = dialog.lpstrFilter; at && *at; at += wcslen(at) + 1) filter.append(at, wcslen(at) + 1);
  if (dialog.lpstrFilter) filter.push_back(L'\0');
  return filter;
}

class MainWindow : public WindowsTest {
 protected:
  // Clicks in the list at the item's check box, or on its text.
  void ClickItem(int item, bool onCheckBox) {
    ClickAt(HwndOf(*Form1->Options), onCheckBox ? 6 : 60, item * 13 + 6);
  }
};

}  // namespace

// A click on an item's check box or the space bar on the selected item turns
// it over; a click on the text only selects. What is ticked is what the run
// gets.
TEST_F(MainWindow, OptionsAreTickedThroughTheList) {
  const HWND list = HwndOf(*Form1->Options);
  ClickItem(0, true);
  EXPECT_TRUE(Form1->Options->Checked(0));
  ClickItem(0, false);
  EXPECT_TRUE(Form1->Options->Checked(0)) << "a click on the text";
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  ClickItem(1, false);
  SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(Form1->Options->Checked(1));
  SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_FALSE(Form1->Options->Checked(1));
  EXPECT_TRUE(Form1->Options->Checked(0));

  for (const bool ticked : {true, false}) {
    SCOPED_TRACE(ticked);
    if (Form1->Options->Checked(0) != ticked) ClickItem(0, true);
    TempFolder dir;
    const CommandCase c = MakeCommandCase(dir, prOk);
    TypeInto(*Form1->FileName, c.target);
    TypeInto(*Form1->IPSName, c.patch);
    ClickOn(*Form1->SpeedButton3);
    EXPECT_EQ(std::filesystem::exists(c.target + ".BAK"), ticked);
    EXPECT_FALSE(std::filesystem::exists(c.target + ".LOG.TXT"));
  }
}

// "Description\0patterns\0...\0\0", the form the system dialog reads.
TEST_F(MainWindow, OpenDialogGetsTheFiltersAsTheSystemReadsThem) {
  std::vector<std::wstring> filters;
  runner.onOpenDialog = [&](TNativeOpenDialog& native) {
    filters.push_back(FilterOf(native.dialog));
    return false;
  };
  ClickOn(*Form1->SpeedButton4);
  ClickOn(*Form1->SpeedButton5);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], NullSeparated(L"All Files (*.*)\0*.*\0ZIP Files (*.ZIP)\0*.ZIP\0\0"));
  EXPECT_EQ(filters[1], NullSeparated(L"All Files (*.*)\0*.*\0IPS Patches (*.IPS)\0*.IPS\0ZIP Files (*.ZIP)\0*.ZIP\0"
                                      L"BPS, UPS, IPS32, PPF and xdelta Patches (*.BPS;*.UPS;*.IPS;*.PPF;*.XDELTA;*.VCDIFF)\0"
                                      L"*.BPS;*.UPS;*.IPS;*.PPF;*.XDELTA;*.VCDIFF\0\0"));
}

// Tab goes round Options, FileName, IPSName, Shift+Tab back; an edit reached
// by Tab has its text selected.
TEST_F(MainWindow, TabMovesThroughTheTabOrder) {
  // Wine's null driver activates the shown window as a desktop would, so the
  // focus is real here.
  ASSERT_EQ(GetFocus(), HwndOf(*Form1->Options)) << "first in tab order";
  SetWindowTextW(HwndOf(*Form1->FileName), L"abc");
  const HWND order[] = {HwndOf(*Form1->FileName), HwndOf(*Form1->IPSName), HwndOf(*Form1->Options)};
  for (HWND next : order) {
    EXPECT_TRUE(DialogKey(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(GetFocus(), next);
    if (next == order[0]) {
      DWORD start = 1, end = 0;
      SendMessageW(next, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(end, 3u);
    }
  }
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  EXPECT_TRUE(DialogKey(WM_KEYDOWN, VK_TAB));
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(GetFocus(), HwndOf(*Form1->IPSName)) << "Shift+Tab";
}

namespace {

class ProgressWindow : public WindowsTest {
 protected:
  std::vector<TPanel*> NumberPanels() const {
    return {PatchDialog->PNum, PatchDialog->Size, PatchDialog->OffsDec, PatchDialog->OffsHex};
  }

  // Text pixels painted inside a panel's bevel, or in the status line.
  static int Ink(HWND hwnd, const RECT& area) { return Rendering(hwnd).Count(SystemRgb(COLOR_WINDOWTEXT), area); }
  static int PanelInk(TPanel* panel) { return Ink(HwndOf(*panel), RECT{1, 1, panel->Width() - 1, panel->Height() - 1}); }
  int StatusInk() const { return Ink(HwndOf(*PatchDialog->GroupBox1), RECT{6, 14, 290, 27}); }
};

}  // namespace

// The panels' captions are their windows' texts for whoever asks (the system,
// screen readers), and each field is painted with its text; showing the window
// again clears them all.
TEST_F(ProgressWindow, FieldsArePaintedAndReadableThroughTheirWindows) {
  PatchDialog->Show();
  for (const int32_t kind : {peRecord, peClosing}) {
    SCOPED_TRACE(kind);
    PatchProgress(kind == peRecord ? 255 : 1, 3, 7, kind);
    for (TPanel* panel : NumberPanels()) {
      EXPECT_EQ(TextOf(HwndOf(*panel)), panel->Caption()) << panel->Name();
      EXPECT_GT(PanelInk(panel), 5) << panel->Name();
    }
    EXPECT_GT(StatusInk(), 20);
    // The status line takes the width of its text.
    EXPECT_GT(PatchDialog->Msg->Native().bounds.right - PatchDialog->Msg->Native().bounds.left, 50);
  }
  PatchDialog->Close();
  PatchDialog->Show();
  for (TPanel* panel : NumberPanels()) {
    EXPECT_EQ(TextOf(HwndOf(*panel)), "") << panel->Name();
    EXPECT_EQ(PanelInk(panel), 0) << panel->Name();
  }
  EXPECT_EQ(StatusInk(), 0);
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

namespace {

// What the system box gave its text, read while it is up.
struct BoxText {
  int width = 0;   // of the text control
  int needed = 0;  // the longest line, in the control's own font
  int space = 0;   // a space in that font
};

BoxText SeenText;

// Reads the box once it is up, then answers it.
VOID CALLBACK ReadBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetActiveWindow();
  HWND text = box ? GetDlgItem(box, 0xFFFF) : nullptr;
  if (!text) return;
  KillTimer(nullptr, timer);
  RECT client{};
  GetClientRect(text, &client);
  HDC dc = GetDC(text);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
  const std::wstring content = Widen(TextOf(text));
  RECT needed{};
  DrawTextW(dc, content.c_str(), static_cast<int>(content.size()), &needed, DT_CALCRECT | DT_NOPREFIX);
  SIZE space{};
  GetTextExtentPoint32W(dc, L" ", 1, &space);
  SelectObject(dc, previous);
  ReleaseDC(text, dc);
  SeenText = {client.right, needed.right, space.cx};
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

}  // namespace

// The system's own box, shown for real: a one-line text has room beyond its
// last letter, measured with the font the box draws it in, so that no letter
// is cut ("doesn't exis|t" under Wine, where the box left the text exactly its
// advance and antialiased ink goes a pixel past it).
TEST_F(MainWindow, BoxTextHasRoomPastItsLastLetter) {
  // Writes the box down, then shows it for real.
  struct ShowingRunner : RecordingRunner {
    void RunMessageBox(TNativeMessageBox& native) override {
      RecordingRunner::RunMessageBox(native);
      ModalRunner::RunMessageBox(native);
    }
  } showing;
  showing.onBox = [](const TShownBox&) { SetTimer(nullptr, 0, 50, ReadBox); };
  SetModalRunner(&showing);
  for (const char* message : {"One of the specified files doesn't exist", "File patched successfully."}) {
    SCOPED_TRACE(message);
    SeenText = {};
    MessageDlg(message, mtError, mbOK, 0);
    ASSERT_GT(SeenText.needed, 0) << "the box was read";
    EXPECT_GE(SeenText.width, SeenText.needed + SeenText.space);
  }
  SetModalRunner(&runner);
  EXPECT_EQ(showing.boxes.size(), 2u);
}
