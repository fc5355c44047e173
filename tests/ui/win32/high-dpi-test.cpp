// The windows on a screen of 192 dpi, twice the layer's 96: the places, the
// fonts and the folder picture all grow twice as large, so that the texts fill
// the boxes as they do at 96 dpi. "MS Sans Serif" has bitmaps for 96 dpi only;
// the mapper's nearest (16 pixels for 22) left captions at about 1.4 times.
// The whole program scales for 192 dpi, set before any window or font exists.
#include <gtest/gtest.h>

#include "Icons.h"
#include "Win32TestSupport.h"

namespace {

const bool kDenseScreen = (ScaleForDpi(192), true);

// The height of the characters the font draws, and whether it is an outline font.
struct DrawnFont {
  int height = 0;
  bool scalable = false;
};

DrawnFont Drawn(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return {metrics.tmHeight - metrics.tmInternalLeading, (metrics.tmPitchAndFamily & TMPF_VECTOR) != 0};
}

}  // namespace

using HighDpi = WindowsTest;

TEST_F(HighDpi, PlacesAreTwiceAsLarge) {
  ASSERT_TRUE(kDenseScreen);
  RECT client{};
  GetClientRect(HwndOf(*Form1), &client);
  EXPECT_EQ(client.right, 610);
  EXPECT_EQ(client.bottom, 340);
  const RECT box = PlaceInParent(HwndOf(*Form1->GroupBox1));
  EXPECT_EQ(box.left, 8);
  EXPECT_EQ(box.right - box.left, 590);
  // The layer's own sizes stay those of its tables.
  EXPECT_EQ(Form1->GroupBox1->Width(), 295);
}

TEST_F(HighDpi, FontsAreTwiceAsLarge) {
  const struct {
    const char* name;
    HFONT font;
    int height;  // at 96 dpi
  } rows[] = {
      {"main window's captions", NativeOf(*Form1->GroupBox1).font, 11},
      {"edit", reinterpret_cast<HFONT>(SendMessageW(HwndOf(*Form1->FileName), WM_GETFONT, 0, 0)), 11},
      {"progress banner", NativeOf(*PatchDialog->Label1).font, 24},
      {"About's \"Var\"", NativeOf(*AboutDlg->Label1).font, 53},
      {"About's \"nel  2.0\"", NativeOf(*AboutDlg->Label2).font, 16},
      {"About's credits", NativeOf(*AboutDlg->Label3).font, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FontOf(row.font).lfHeight, -2 * row.height);
    const DrawnFont drawn = Drawn(row.font);
    EXPECT_TRUE(drawn.scalable);
    EXPECT_NEAR(drawn.height, 2 * row.height, 1);
  }
  // "nel  2.0" completes "Var" on one line: as tall as the font, as wide as
  // twice its 96-dpi width of about 55 pixels, and inside the panel.
  const RECT& name = NativeOf(*AboutDlg->Label2).bounds;
  EXPECT_GE(name.bottom - name.top, 32);
  EXPECT_GT(name.right - name.left, 90);
  RECT panel{};
  GetClientRect(HwndOf(*AboutDlg->Panel1), &panel);
  EXPECT_LE(name.right, panel.right);
}

// Each pixel of the 23 x 23 picture is a 2 x 2 block, centred in the 50 x 50 button.
TEST_F(HighDpi, FolderPictureIsTwiceAsLarge) {
  const TBitmap glyph = FolderGlyph();
  const Rendering drawn(HwndOf(*Form1->SpeedButton4));
  ASSERT_EQ(drawn.width, 50);
  const int offset = (drawn.width - 2 * glyph.Width) / 2;
  for (int y = 0; y < 2 * glyph.Height; ++y) {
    for (int x = 0; x < 2 * glyph.Width; ++x) {
      const uint32_t pixel = glyph.Pixel(x / 2, y / 2);
      const bool clear = (pixel >> 24) == 0;
      ASSERT_EQ(drawn.At(offset + x, offset + y), clear ? SystemRgb(COLOR_BTNFACE) : (pixel & 0xFFFFFF)) << x << "," << y;
    }
  }
}
