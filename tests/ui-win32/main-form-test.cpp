// The main window driven through its Win32 windows against the real engine and
// real files: patching with every result, missing paths, the options, browsing,
// dropping files, the tab order and the accelerators.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <shlobj.h>

#include "CommandCases.h"
#include "Win32TestSupport.h"

using namespace testfiles;

namespace {

// The windows while a box is up.
struct DuringBox {
  bool mainShown = true;
  bool progressShown = false;
  RECT progressFrame{};
  bool ownerShown = false;
};

// The whole literal, inner nulls included.
template <size_t N>
std::wstring NullSeparated(const wchar_t (&text)[N]) {
  return std::wstring(text, N - 1);
}

bool SameRect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

RECT Frame(HWND hwnd) {
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  return frame;
}

// A drop from the file manager: DROPFILES followed by the wide paths, each
// null-terminated, and one more null.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const std::wstring& path : paths) list += path + L'\0';
  list += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(drop + 1));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

class MainForm : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    runner.onBox = [this](const ShownBox& box) {
      during.push_back({IsWindowVisible(HwndOf(*Form1)) != FALSE, IsWindowVisible(HwndOf(*PatchDialog)) != FALSE,
                        Frame(HwndOf(*PatchDialog)), IsWindowVisible(box.owner) != FALSE});
    };
  }

  // Typed into the edits, then "&Patch!" clicked.
  void Patch(const std::string& target, const std::string& patch) {
    SetWindowTextW(HwndOf(*Form1->FileName), Widen(target).c_str());
    SetWindowTextW(HwndOf(*Form1->IPSName), Widen(patch).c_str());
    ClickAt(HwndOf(*Form1->SpeedButton3), 50, 12);
  }

  // Clicks in the list at the item's check box, or on its text.
  void ClickItem(int item, bool onCheckBox) {
    ClickAt(HwndOf(*Form1->Options), onCheckBox ? 6 : 60, item * 13 + 6);
  }

  std::vector<DuringBox> during;
};

}  // namespace

TEST_F(MainForm, EachResultShowsItsBoxOverTheProgressWindow) {
  const HWND main = HwndOf(*Form1);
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
    const RECT mainFrame = Frame(main);

    Patch(c.target, c.patch);
    PatchDialog->OnShow = clearFields;

    ASSERT_EQ(runner.boxes.size(), 1u);
    const ShownBox& box = runner.boxes[0];
    EXPECT_EQ(box.text, PatchResultMessage(code) + c.cause);
    EXPECT_EQ(box.buttons, static_cast<UINT>(MB_OK));
    EXPECT_EQ(box.caption, code == prOk ? "Varnel 2.0" : "Error");
    EXPECT_EQ(box.icon, code == prOk ? 0u : static_cast<UINT>(MB_ICONERROR));
    // The progress window stood in the main window's place, owning the box.
    EXPECT_FALSE(during[0].mainShown);
    EXPECT_TRUE(during[0].progressShown);
    EXPECT_TRUE(SameRect(during[0].progressFrame, mainFrame));
    EXPECT_TRUE(during[0].ownerShown);
    // Afterwards: the main window back where it was, the paths as entered.
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(IsWindowVisible(HwndOf(*PatchDialog)));
    EXPECT_TRUE(SameRect(Frame(main), mainFrame));
    EXPECT_EQ(TextOf(HwndOf(*Form1->FileName)), c.target);
    EXPECT_EQ(TextOf(HwndOf(*Form1->IPSName)), c.patch);
    EXPECT_EQ(ReadFile(c.target), code == prOk ? c.after : c.before);
    auto after = dir.Names();
    if (c.removePatchOnRun) after.push_back("hack.ips");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "no safety copy or other file left";
  }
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
      {"target missing", dir / "missing.smc", dir / "hack.ips", ""},
      {"patch names a folder", dir / "game.smc", dir / "folder", "\n" + dir / "folder" + ": Not a regular file"},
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
    EXPECT_EQ(runner.boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(runner.boxes[0].owner, HwndOf(*Form1));
    EXPECT_TRUE(during[0].mainShown);
    EXPECT_FALSE(during[0].progressShown);
    EXPECT_TRUE(IsWindowVisible(HwndOf(*Form1)));
    EXPECT_EQ(dir.Names(), names);
  }
}

// A click on an item's check box or the space bar on the selected item turns
// it over; a click on the text only selects. What is ticked is what the run
// gets.
TEST_F(MainForm, OptionsAreTickedThroughTheList) {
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
    Patch(c.target, c.patch);
    EXPECT_EQ(std::filesystem::exists(c.target + ".BAK"), ticked);
    EXPECT_FALSE(std::filesystem::exists(c.target + ".LOG.TXT"));
  }
}

TEST_F(MainForm, BrowsingSharesOneDialogThatRemembersFileAndFilter) {
  TempFolder dir;
  const std::string chosen = dir / "game.smc";
  WriteFile(chosen, "x");
  bool accept = false;
  runner.onOpenDialog = [&](OPENFILENAMEW& dialog) { return accept && Choose(dialog, chosen, 2); };
  SetWindowTextW(HwndOf(*Form1->FileName), L"typed by hand");
  SetWindowTextW(HwndOf(*Form1->IPSName), L"typed as well");
  const std::wstring targetFilter = NullSeparated(L"All Files (*.*)\0*.*\0ZIP Files (*.ZIP)\0*.ZIP\0\0");
  const std::wstring patchFilter =
      NullSeparated(L"All Files (*.*)\0*.*\0IPS Patches (*.IPS)\0*.IPS\0ZIP Files (*.ZIP)\0*.ZIP\0"
                    L"BPS, UPS and IPS32 Patches (*.BPS;*.UPS;*.IPS)\0*.BPS;*.UPS;*.IPS\0\0");

  ClickAt(HwndOf(*Form1->SpeedButton4), 12, 12);  // cancelled
  EXPECT_EQ(TextOf(HwndOf(*Form1->FileName)), "typed by hand");
  accept = true;
  ClickAt(HwndOf(*Form1->SpeedButton4), 12, 12);
  EXPECT_EQ(TextOf(HwndOf(*Form1->FileName)), chosen);
  accept = false;
  ClickAt(HwndOf(*Form1->SpeedButton5), 12, 12);  // cancelled
  EXPECT_EQ(TextOf(HwndOf(*Form1->IPSName)), "typed as well");

  ASSERT_EQ(runner.openDialogs.size(), 3u);
  for (const SeenOpenDialog& seen : runner.openDialogs) EXPECT_EQ(seen.owner, HwndOf(*Form1));
  EXPECT_EQ(runner.openDialogs[0].filter, targetFilter);
  EXPECT_EQ(runner.openDialogs[0].filterIndex, 1u) << "the first pair until one is chosen";
  EXPECT_EQ(runner.openDialogs[0].file, L"");
  EXPECT_EQ(runner.openDialogs[2].filter, patchFilter);
  EXPECT_EQ(Narrow(runner.openDialogs[2].file), chosen) << "opens on the file chosen last";
  EXPECT_EQ(runner.openDialogs[2].filterIndex, 2u) << "and at the filter position chosen then";
}

TEST_F(MainForm, DroppedFileBecomesThePath) {
  for (TEdit* edit : {Form1->FileName, Form1->IPSName}) {
    SCOPED_TRACE(edit->Name());
    const HWND hwnd = HwndOf(*edit);
    SetWindowTextW(hwnd, L"old text");
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // Of several files the first is taken.
    SendMessageW(hwnd, WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop({L"C:\\some folder\\Game File \u00e9.smc", L"C:\\other.ips"})), 0);
    EXPECT_EQ(TextOf(hwnd), "C:\\some folder\\Game File \xc3\xa9.smc");
  }
}

// Tab goes round Options, FileName, IPSName, Shift+Tab back; an edit reached
// by Tab has its text selected.
TEST_F(MainForm, TabMovesThroughTheTabOrder) {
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

TEST_F(MainForm, AcceleratorsPressTheButtons) {
  EXPECT_TRUE(DialogKey(WM_SYSCHAR, 'p', HwndOf(*Form1->FileName)));
  ASSERT_EQ(runner.boxes.size(), 1u) << "Alt+P runs the patch command";
  EXPECT_EQ(runner.boxes[0].text, "One of the specified files doesn't exist");

  EXPECT_TRUE(DialogKey(WM_SYSCHAR, 'A', HwndOf(*Form1)));
  EXPECT_EQ(runner.modalForms, 1) << "Alt+A shows About";

  EXPECT_FALSE(DialogKey(WM_SYSCHAR, 'x', HwndOf(*Form1))) << "no button has it";
  EXPECT_EQ(runner.boxes.size(), 1u);
  EXPECT_EQ(runner.modalForms, 1);
}
