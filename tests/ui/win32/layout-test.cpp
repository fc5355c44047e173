// The three windows against their layout tables, read back through the Win32
// API: each window's class, parent, place and text, the frames' styles and
// client sizes, the fonts; the windowless labels by their place and by what
// their parents paint.
#include <gtest/gtest.h>

#include "Icons.h"
#include "Win32TestSupport.h"

namespace {

struct Row {
  const char* name;
  const wchar_t* windowClass;
  const char* parent;  // a control's name, or the form's
  int left, top, width, height;
  const char* text;  // null: not checked (the list's items are checked apart)
};

HWND ParentWindow(TForm* form, const char* name) {
  if (form->Name() == name) return HwndOf(*form);
  auto* parent = dynamic_cast<TControl*>(form->FindComponent(name));
  return parent ? HwndOf(*parent) : nullptr;
}

void CheckWindows(TForm* form, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* control = dynamic_cast<TControl*>(form->FindComponent(row.name));
    ASSERT_NE(control, nullptr);
    const HWND hwnd = HwndOf(*control);
    ASSERT_TRUE(IsWindow(hwnd));
    // The system's classes answer with their own spelling ("Edit").
    EXPECT_EQ(lstrcmpiW(ClassOf(hwnd).c_str(), row.windowClass), 0) << Narrow(ClassOf(hwnd));
    EXPECT_EQ(GetParent(hwnd), ParentWindow(form, row.parent));
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD);
    const RECT place = PlaceInParent(hwnd);
    EXPECT_EQ(place.left, row.left);
    EXPECT_EQ(place.top, row.top);
    EXPECT_EQ(place.right - place.left, row.width);
    EXPECT_EQ(place.bottom - place.top, row.height);
    if (row.text) {
      EXPECT_EQ(TextOf(hwnd), row.text);
    }
    const LOGFONTW font = WindowFont(hwnd);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    EXPECT_EQ(font.lfHeight, -11);
  }
}

struct LabelRow {
  const char* name;
  const char* parent;
  int left, top, width, height;  // -1: sized to the text, only more than 0
  const char* caption;           // null: the maker's own text, only not empty
  const wchar_t* face;
  int fontHeight;  // pixels
  bool bold;
};

void CheckLabels(TForm* form, const std::vector<LabelRow>& rows) {
  for (const LabelRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto* label = dynamic_cast<TLabel*>(form->FindComponent(row.name));
    ASSERT_NE(label, nullptr);
    const TNativeControl& native = NativeOf(*label);
    EXPECT_EQ(native.hwnd, nullptr) << "painted by its parent";
    EXPECT_EQ(native.parentHwnd, ParentWindow(form, row.parent));
    EXPECT_EQ(native.bounds.left, row.left);
    EXPECT_EQ(native.bounds.top, row.top);
    const int width = native.bounds.right - native.bounds.left, height = native.bounds.bottom - native.bounds.top;
    if (row.width >= 0) {
      EXPECT_EQ(width, row.width);
    } else {
      EXPECT_GT(width, 0);
    }
    if (row.height >= 0) {
      EXPECT_EQ(height, row.height);
    } else {
      EXPECT_GT(height, 0);
    }
    if (row.caption) {
      EXPECT_EQ(label->Caption(), row.caption);
    } else {
      EXPECT_FALSE(label->Caption().empty());
    }
    const LOGFONTW font = FontOf(native.font);
    EXPECT_STREQ(font.lfFaceName, row.face);
    EXPECT_EQ(font.lfHeight, -row.fontHeight);
    EXPECT_EQ(font.lfWeight, row.bold ? FW_BOLD : FW_NORMAL);
  }
}

struct FrameRow {
  TForm* form;
  const char* caption;
  int width, height;  // client area
  bool toolWindow, systemMenu, dialogFrame;
  HWND owner;
};

void CheckFrame(const FrameRow& row) {
  SCOPED_TRACE(row.caption);
  const HWND hwnd = HwndOf(*row.form);
  EXPECT_EQ(TextOf(hwnd), row.caption);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, row.width);
  EXPECT_EQ(client.bottom, row.height);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE), extended = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  EXPECT_EQ((extended & WS_EX_TOOLWINDOW) != 0, row.toolWindow);
  EXPECT_EQ((style & WS_SYSMENU) != 0, row.systemMenu);
  EXPECT_EQ((extended & WS_EX_DLGMODALFRAME) != 0, row.dialogFrame);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0) << "fixed size, no buttons but close";
  EXPECT_EQ(style & WS_CHILD, 0);
  EXPECT_EQ(GetWindow(hwnd, GW_OWNER), row.owner);
  const LOGFONTW font = WindowFont(hwnd);
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(font.lfHeight, -11);
}

// A panel's one-pixel bevel: shadow on the top and left edges when lowered,
// light there when raised, and the other colour on the bottom and right.
void CheckBevel(const Rendering& panel, bool lowered) {
  const uint32_t shadow = SystemRgb(COLOR_BTNSHADOW), light = SystemRgb(COLOR_BTNHIGHLIGHT);
  const int right = panel.width - 1, bottom = panel.height - 1;
  const uint32_t topLeft = lowered ? shadow : light, bottomRight = lowered ? light : shadow;
  for (int x = 0; x < right; ++x) {
    ASSERT_EQ(panel.At(x, 0), topLeft) << "top edge at " << x;
    ASSERT_EQ(panel.At(x + 1, bottom), bottomRight) << "bottom edge at " << x + 1;
  }
  for (int y = 0; y < bottom; ++y) {
    ASSERT_EQ(panel.At(0, y), topLeft) << "left edge at " << y;
    ASSERT_EQ(panel.At(right, y + 1), bottomRight) << "right edge at " << y + 1;
  }
}

constexpr uint32_t kBlack = 0x000000, kGreen = 0x008000, kWhite = 0xFFFFFF, kSilver = 0xC0C0C0;
constexpr uint32_t kUnpainted = 0x010203;  // what Rendering fills in first

}  // namespace

using Layout = WindowsTest;

TEST_F(Layout, Frames) {
  for (const FrameRow& row : std::vector<FrameRow>{
           {Form1, "Varnel 2.0", 305, 170, true, true, false, nullptr},
           {PatchDialog, "Patching Progress", 305, 170, true, false, false, nullptr},
           // A dialog belongs to the main window and stays above it.
           {AboutDlg, "About", 159, 170, false, false, true, HwndOf(*Form1)},
       }) {
    CheckFrame(row);
  }
}

TEST_F(Layout, MainWindow) {
  CheckWindows(Form1, {
      {"GroupBox1", L"VarnelGroupBox", "Form1", 4, 4, 295, 49, "File To Patch:"},
      {"FileName", L"Edit", "GroupBox1", 8, 18, 249, 21, ""},
      {"SpeedButton4", L"VarnelSpeedButton", "GroupBox1", 262, 16, 25, 25, ""},
      {"GroupBox2", L"VarnelGroupBox", "Form1", 4, 56, 295, 49, "IPS Patch To Use:"},
      {"IPSName", L"Edit", "GroupBox2", 8, 18, 249, 21, ""},
      {"SpeedButton5", L"VarnelSpeedButton", "GroupBox2", 262, 16, 25, 25, ""},
      {"GroupBox3", L"VarnelGroupBox", "Form1", 4, 108, 185, 57, "Options:"},
      {"Options", L"ListBox", "GroupBox3", 8, 16, 169, 33, nullptr},
      {"SpeedButton3", L"VarnelSpeedButton", "Form1", 196, 114, 103, 25, "&Patch!"},
      {"SpeedButton2", L"VarnelSpeedButton", "Form1", 196, 140, 103, 25, "&About"},
  });

  const HWND list = HwndOf(*Form1->Options);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 13);
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  const char* items[] = {"Backup Copy", "Log File"};
  for (int i = 0; i < 2; ++i) {
    wchar_t text[64] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(Narrow(text), items[i]);
    EXPECT_FALSE(Form1->Options->Checked(i));
  }

  // The check box drawn for each item shows its state: a mark only in the
  // ticked one's box (inside its frame), none in the other's.
  Form1->Options->SetChecked(0, true);
  const Rendering drawn(list);
  const uint32_t mark = SystemRgb(COLOR_WINDOWTEXT);
  EXPECT_GT(drawn.Count(mark, RECT{3, 3, 10, 10}), 3) << "Backup Copy";
  EXPECT_EQ(drawn.Count(mark, RECT{3, 16, 10, 23}), 0) << "Log File";
  EXPECT_GT(drawn.Count(mark, RECT{16, 13, 100, 26}), 10) << "the second item's text";
}

// The browse buttons' folder: drawn where the picture has colour, the button's
// ground wherever it is clear.
TEST_F(Layout, FolderPictureShowsTheButtonGround) {
  const TBitmap glyph = FolderGlyph();
  for (TSpeedButton* button : {Form1->SpeedButton4, Form1->SpeedButton5}) {
    SCOPED_TRACE(button->Name());
    const Rendering drawn(HwndOf(*button));
    ASSERT_EQ(drawn.width, 25);
    const int offset = (drawn.width - glyph.Width) / 2;
    int clear = 0;
    for (int y = 0; y < glyph.Height; ++y) {
      for (int x = 0; x < glyph.Width; ++x) {
        const uint32_t pixel = glyph.Pixel(x, y);
        const bool isClear = (pixel >> 24) == 0;
        clear += isClear;
        ASSERT_EQ(drawn.At(offset + x, offset + y), isClear ? SystemRgb(COLOR_BTNFACE) : (pixel & 0xFFFFFF))
            << x << "," << y;
      }
    }
    EXPECT_GT(clear, 0);
    EXPECT_EQ(drawn.At(0, 0), SystemRgb(COLOR_BTNFACE)) << "flat: no edge while the mouse is away";
  }
}

TEST_F(Layout, ProgressWindow) {
  CheckWindows(PatchDialog, {
      {"GroupBox1", L"VarnelGroupBox", "PatchDialog", 4, 2, 297, 37, "Status:"},
      {"GroupBox2", L"VarnelGroupBox", "PatchDialog", 4, 42, 297, 77, "Informations:"},
      {"Panel1", L"VarnelPanel", "GroupBox2", 8, 18, 89, 21, "Patch Number:"},
      {"PNum", L"VarnelPanel", "GroupBox2", 102, 18, 45, 21, ""},
      {"Panel4", L"VarnelPanel", "GroupBox2", 154, 18, 49, 21, "Size:"},
      {"Size", L"VarnelPanel", "GroupBox2", 208, 18, 79, 21, ""},
      {"Panel2", L"VarnelPanel", "GroupBox2", 8, 46, 89, 21, "Offset (Dec/Hex)"},
      // On the window itself, over the group box's second row.
      {"OffsDec", L"VarnelPanel", "PatchDialog", 104, 88, 89, 21, ""},
      {"OffsHex", L"VarnelPanel", "GroupBox2", 198, 46, 89, 21, ""},
      {"Panel8", L"VarnelPanel", "PatchDialog", 4, 126, 297, 41, ""},
  });
  CheckLabels(PatchDialog, {
      {"Msg", "GroupBox1", 6, 14, 0, 13, "", L"MS Sans Serif", 11, false},
      // Fills Panel8 inside its one-pixel bevel.
      {"Label1", "Panel8", 1, 1, 295, 39, "V a r n e l   2 . 0", L"Arial", 24, true},
  });

  // OffsDec is above the group box it overlaps.
  const HWND window = HwndOf(*PatchDialog);
  EXPECT_EQ(ChildWindowFromPoint(window, POINT{110, 95}), HwndOf(*PatchDialog->OffsDec));
  EXPECT_EQ(RealChildWindowFromPoint(window, POINT{110, 95}), HwndOf(*PatchDialog->OffsDec));

  // The banner: green letters on black inside the lowered bevel, nothing else.
  const Rendering banner(HwndOf(*PatchDialog->Panel8));
  CheckBevel(banner, true);
  const RECT inside{1, 1, banner.width - 1, banner.height - 1};
  const int area = (inside.right - inside.left) * (inside.bottom - inside.top);
  const int black = banner.Count(kBlack, inside), green = banner.Count(kGreen, inside);
  EXPECT_GT(green, 100);
  EXPECT_GT(black, area / 2);
  EXPECT_EQ(banner.Count(kUnpainted), 0);

  for (const auto& [panel, lowered] : std::vector<std::pair<TPanel*, bool>>{
           {PatchDialog->Panel1, false}, {PatchDialog->PNum, true}, {PatchDialog->OffsDec, true}}) {
    SCOPED_TRACE(panel->Name());
    const Rendering drawn(HwndOf(*panel));
    CheckBevel(drawn, lowered);
    EXPECT_EQ(drawn.At(drawn.width / 2, 2), SystemRgb(COLOR_BTNFACE));
  }
  // A raised panel's caption is written in the window's text colour.
  EXPECT_GT(Rendering(HwndOf(*PatchDialog->Panel1)).Count(SystemRgb(COLOR_WINDOWTEXT)), 20);
}

TEST_F(Layout, AboutWindow) {
  CheckWindows(AboutDlg, {
      {"Panel1", L"VarnelPanel", "AboutDlg", 2, 4, 155, 119, ""},
      {"SpeedButton1", L"VarnelSpeedButton", "AboutDlg", 27, 134, 105, 29, "&OK"},
  });
  CheckLabels(AboutDlg, {
      {"Label1", "Panel1", 1, 1, 153, 117, "Var", L"Arial", 53, false},
      {"Label2", "Panel1", 45, 32, -1, -1, "nel  2.0", L"MS Sans Serif", 16, true},
      {"Label3", "Panel1", 21, 68, -1, -1, nullptr, L"MS Sans Serif", 11, false},
      {"Label4", "Panel1", 33, 86, -1, -1, nullptr, L"MS Sans Serif", 11, false},
  });

  // Black ground, "Var" in green, the rest of the name in white over it, the
  // credit lines in silver.
  const Rendering panel(HwndOf(*AboutDlg->Panel1));
  CheckBevel(panel, true);
  const RECT name{1, 1, panel.width - 1, 60}, credits{1, 64, panel.width - 1, panel.height - 1};
  EXPECT_GT(panel.Count(kBlack), panel.width * panel.height / 2);
  EXPECT_GT(panel.Count(kGreen, name), 200);
  EXPECT_GT(panel.Count(kWhite, name), 20);
  EXPECT_GT(panel.Count(kSilver, credits), 40);
  EXPECT_EQ(panel.Count(kGreen, credits) + panel.Count(kWhite, credits), 0);
  EXPECT_EQ(panel.Count(kUnpainted), 0);
}
