// The three windows against their layout tables: each control's class, parent,
// position, size and caption, then the settings that are not in those columns.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QFontInfo>
#include <QListWidget>
#include <QToolButton>
#include <QWidget>

#include "Icons.h"
#include "QtAccess.h"
#include "UiTestSupport.h"
#include "Varnel.h"

namespace {

// One line of a layout table; width and height below zero are not compared, as for Msg's width of
// -1, whose label is sized to its text.
struct Row {
  const char* name;
  const char* className;
  const char* parent;
  int left, top, width, height;
  const char* caption;  // null: not checked (sized to text, or no caption)
};

// The casts are tried in this order and the first match decides; an edit gives its Text. A control
// of none of these classes gives an empty string, so a row expecting "" also passes for it.
std::string CaptionOf(TComponent* component) {
  if (auto* box = dynamic_cast<TGroupBox*>(component)) return box->Caption();
  if (auto* text = dynamic_cast<TCaptionControl*>(component)) return text->Caption();
  if (auto* button = dynamic_cast<TSpeedButton*>(component)) return button->Caption();
  if (auto* edit = dynamic_cast<TEdit*>(component)) return edit->Text();
  return {};
}

// ASSERT returns from CheckTable itself, so a missing control or parent stops the rest of the
// table, not only that row.
void CheckTable(TForm* form, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A null here means either no component of that name or one that is not a TControl, which is
    // why non-visual components such as OpenDialog are checked outside the tables.
    auto* control = dynamic_cast<TControl*>(form->FindComponent(row.name));
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->ClassName(), row.className);
    // Checked before Parent()->Name() is read on the next line.
    ASSERT_NE(control->Parent(), nullptr);
    EXPECT_EQ(control->Parent()->Name(), row.parent);
    EXPECT_EQ(control->Left(), row.left);
    EXPECT_EQ(control->Top(), row.top);
    // Any negative value skips the comparison.
    if (row.width >= 0) {
      EXPECT_EQ(control->Width(), row.width);
    }
    if (row.height >= 0) {
      EXPECT_EQ(control->Height(), row.height);
    }
    if (row.caption) {
      EXPECT_EQ(CaptionOf(control), row.caption);
    }
  }
}

// Minimize and maximize hints must be off for every window; only the close button depends on the
// argument.
void CheckWindow(TForm* form, const char* caption, int width, int height, bool closeButton) {
  EXPECT_EQ(form->Caption(), caption);
  const QWidget* window = WidgetOf(*form);
  EXPECT_EQ(window->size(), QSize(width, height));
  // Equal minimum and maximum sizes leave the user nothing to resize.
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the size is fixed";
  EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowCloseButtonHint), closeButton);
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  // QFontInfo reports the font actually matched, not the one requested, so 11 is the pixel size
  // that is drawn.
  const QFontInfo font(window->font());
  EXPECT_EQ(font.pixelSize(), 11);
}

// The next widget that Tab moves to; the focus chain also holds the inner
// widgets of composite ones, which take no focus.
QWidget* NextTabStop(QWidget* from) {
  // Walks the chain around until it comes back to `from`; if no other widget takes Tab focus, the
  // result is null.
  for (QWidget* next = from->nextInFocusChain(); next != from; next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(from->window()) && next != from->window()) {
      return next;
    }
  }
  return nullptr;
}

// WindowText by default; buttons need ButtonText and backgrounds need Window.
QColor TextColour(TControl* control, QPalette::ColorRole role = QPalette::WindowText) {
  return WidgetOf(*control)->palette().color(role);
}

}  // namespace

using Layout = WindowsTest;

TEST_F(Layout, MainWindow) {
  CheckWindow(Form1, "Varnel 2.0", 305, 170, true);
  CheckTable(Form1, {
      {"GroupBox1", "TGroupBox", "Form1", 4, 4, 295, 49, "File To Patch:"},
      {"FileName", "TEdit", "GroupBox1", 8, 18, 249, 21, ""},
      {"SpeedButton4", "TSpeedButton", "GroupBox1", 262, 16, 25, 25, ""},
      {"GroupBox2", "TGroupBox", "Form1", 4, 56, 295, 49, "IPS Patch To Use:"},
      {"IPSName", "TEdit", "GroupBox2", 8, 18, 249, 21, ""},
      {"SpeedButton5", "TSpeedButton", "GroupBox2", 262, 16, 25, 25, ""},
      {"GroupBox3", "TGroupBox", "Form1", 4, 108, 185, 57, "Options:"},
      {"Options", "TCheckListBox", "GroupBox3", 8, 16, 169, 33, nullptr},
      {"SpeedButton3", "TSpeedButton", "Form1", 196, 114, 103, 25, "&Patch!"},
      {"SpeedButton2", "TSpeedButton", "Form1", 196, 140, 103, 25, "&About"},
  });
  // A cast to TOpenDialog, since the table only holds controls.
  ASSERT_NE(dynamic_cast<TOpenDialog*>(Form1->FindComponent("OpenDialog")), nullptr);

  // ASSERT so that Item(0) and Item(1) are only read when both exist.
  ASSERT_EQ(Form1->Options->Count(), 2);
  EXPECT_EQ(Form1->Options->Item(0), "Backup Copy");
  EXPECT_EQ(Form1->Options->Item(1), "Log File");
  EXPECT_FALSE(Form1->Options->Checked(0));
  EXPECT_FALSE(Form1->Options->Checked(1));
  // Each list row must be 13 pixels high to fit the 33-pixel list.
  auto* list = static_cast<QListWidget*>(WidgetOf(*Form1->Options));
  EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 13);

  // Patch is red and About is blue.
  EXPECT_EQ(TextColour(Form1->SpeedButton3, QPalette::ButtonText), QColor(255, 0, 0));
  EXPECT_EQ(TextColour(Form1->SpeedButton2, QPalette::ButtonText), QColor(0, 0, 255));
  // With NoFocus on all four buttons, Tab never stops on them, which the tab order checked below
  // relies on.
  for (TSpeedButton* button : {Form1->SpeedButton2, Form1->SpeedButton3, Form1->SpeedButton4, Form1->SpeedButton5}) {
    SCOPED_TRACE(button->Name());
    auto* tool = static_cast<QToolButton*>(WidgetOf(*button));
    EXPECT_TRUE(tool->autoRaise()) << "flat";
    EXPECT_EQ(tool->focusPolicy(), Qt::NoFocus);
  }
  for (TSpeedButton* browse : {Form1->SpeedButton4, Form1->SpeedButton5}) {
    EXPECT_EQ(static_cast<QToolButton*>(WidgetOf(*browse))->iconSize(), QSize(23, 23));
  }

  // Tab order Options, FileName, IPSName, and round again.
  EXPECT_EQ(NextTabStop(WidgetOf(*Form1->Options)), WidgetOf(*Form1->FileName));
  // From IPSName the chain must wrap to Options, the first stop.
  EXPECT_EQ(NextTabStop(WidgetOf(*Form1->FileName)), WidgetOf(*Form1->IPSName));
  EXPECT_EQ(NextTabStop(WidgetOf(*Form1->IPSName)), WidgetOf(*Form1->Options));
}

// The progress window is built like the main window, but with no close button.
TEST_F(Layout, ProgressWindow) {
  CheckWindow(PatchDialog, "Patching Progress", 305, 170, false);
  CheckTable(PatchDialog, {
      {"GroupBox1", "TGroupBox", "PatchDialog", 4, 2, 297, 37, "Status:"},
      {"Msg", "TLabel", "GroupBox1", 6, 14, -1, 13, ""},
      {"GroupBox2", "TGroupBox", "PatchDialog", 4, 42, 297, 77, "Informations:"},
      {"Panel1", "TPanel", "GroupBox2", 8, 18, 89, 21, "Patch Number:"},
      {"PNum", "TPanel", "GroupBox2", 102, 18, 45, 21, ""},
      {"Panel4", "TPanel", "GroupBox2", 154, 18, 49, 21, "Size:"},
      {"Size", "TPanel", "GroupBox2", 208, 18, 79, 21, ""},
      {"Panel2", "TPanel", "GroupBox2", 8, 46, 89, 21, "Offset (Dec/Hex)"},
      // On the window itself, over the group box's second row.
      {"OffsDec", "TPanel", "PatchDialog", 104, 88, 89, 21, ""},
      {"OffsHex", "TPanel", "GroupBox2", 198, 46, 89, 21, ""},
      {"Panel8", "TPanel", "PatchDialog", 4, 126, 297, 41, ""},
      // Fills Panel8 inside its one-pixel bevel.
      {"Label1", "TLabel", "Panel8", 1, 1, 295, 39, "V a r n e l   2 . 0"},
  });
  // Green text on black, filled because autoFillBackground is set.
  EXPECT_EQ(TextColour(PatchDialog->Label1), QColor(0, 128, 0));
  EXPECT_EQ(TextColour(PatchDialog->Label1, QPalette::Window), QColor(0, 0, 0));
  EXPECT_TRUE(WidgetOf(*PatchDialog->Label1)->autoFillBackground()) << "opaque";
  EXPECT_EQ(QFontInfo(WidgetOf(*PatchDialog->Label1)->font()).pixelSize(), 24);
  EXPECT_TRUE(QFontInfo(WidgetOf(*PatchDialog->Label1)->font()).bold());
  // OffsDec is drawn above the group box it overlaps.
  QWidget* window = WidgetOf(*PatchDialog);
  // The point (110, 95) lies in OffsDec (x 104 to 192, y 88 to 108) and also in GroupBox2 (x 4 to
  // 300, y 42 to 118); childAt returns the topmost widget there.
  EXPECT_EQ(window->childAt(110, 95), WidgetOf(*PatchDialog->OffsDec));
}

// The About window is narrower at 159 pixels and has no close button either.
TEST_F(Layout, AboutWindow) {
  CheckWindow(AboutDlg, "About", 159, 170, false);
  CheckTable(AboutDlg, {
      {"Panel1", "TPanel", "AboutDlg", 2, 4, 155, 119, ""},
      {"Label1", "TLabel", "Panel1", 1, 1, 153, 117, "Var"},
      {"Label2", "TLabel", "Panel1", 45, 32, -1, -1, "nel  2.0"},
      {"Label3", "TLabel", "Panel1", 21, 68, -1, -1, nullptr},
      {"Label4", "TLabel", "Panel1", 33, 86, -1, -1, nullptr},
      {"SpeedButton1", "TSpeedButton", "AboutDlg", 27, 134, 105, 29, "&OK"},
  });
  // Label1 is green; Label2, white and transparent, is drawn over it.
  EXPECT_EQ(TextColour(AboutDlg->Label1), QColor(0, 128, 0));
  EXPECT_EQ(QFontInfo(WidgetOf(*AboutDlg->Label1)->font()).pixelSize(), 53);
  EXPECT_EQ(TextColour(AboutDlg->Label2), QColor(255, 255, 255));
  EXPECT_FALSE(WidgetOf(*AboutDlg->Label2)->autoFillBackground()) << "transparent";
  EXPECT_EQ(TextColour(AboutDlg->Label3), QColor(192, 192, 192));
  EXPECT_EQ(TextColour(AboutDlg->Label4), QColor(192, 192, 192));
  // Label3 and Label4 have no caption in the table; they only need to show some text.
  EXPECT_FALSE(AboutDlg->Label3->Caption().empty());
  EXPECT_FALSE(AboutDlg->Label4->Caption().empty());
}

// The application icon comes at 32 and 16 pixels, one entry per pixel, so 1024 and 256 entries.
TEST(Icons, SizesAndTransparency) {
  for (const int size : {32, 16}) {
    const TBitmap icon = AppIconImage(size);
    EXPECT_EQ(icon.Width, size);
    EXPECT_EQ(icon.Height, size);
    EXPECT_EQ(icon.Pixels.size(), static_cast<size_t>(size * size));
  }
  // Rounded corners: the corner pixel is clear, the middle is not.
  EXPECT_EQ(AppIconImage(32).Pixel(0, 0) >> 24, 0u);
  // Pixel (16, 16) is the middle of the 32-pixel icon; the top byte read here is its opacity.
  EXPECT_EQ(AppIconImage(32).Pixel(16, 16) >> 24, 255u);

  const TBitmap folder = FolderImage();
  // ASSERT because the loop below reads every pixel up to (22, 22).
  ASSERT_EQ(folder.Width, 23);
  ASSERT_EQ(folder.Height, 23);
  const TBitmap glyph = FolderGlyph();
  // Every pixel of the bottom-left pixel's colour is clear, the others are drawn.
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 23; ++x) {
      // (0, 22) is the bottom-left pixel; its colour counts as background.
      const bool ground = folder.Pixel(x, y) == folder.Pixel(0, 22);
      EXPECT_EQ(glyph.Pixel(x, y) >> 24, ground ? 0u : 255u) << x << "," << y;
    }
  }
}

namespace {

// WCAG's contrast ratio of two colours, 1 to 21.
double Contrast(const QColor& a, const QColor& b) {
  // Each channel is linearised from 0 to 1 and weighted into a relative luminance: white gives 1,
  // black gives 0.
  auto luminance = [](const QColor& colour) {
    auto channel = [](double value) {
      return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The ratio puts the brighter colour on top; white on black gives 1.05 / 0.05 = 21, and a colour
  // against itself gives 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// A desktop with a dark palette: the forms keep their light face, on which the
// blue "About", the edits and the captions read as designed.
TEST(DarkPalette, FormsKeepTheirLightFace) {
  // Saved here and put back at the end, since the palette is application-wide and would carry into
  // later tests.
  const QPalette saved = QApplication::palette();
  QPalette dark(QColor(53, 53, 53), QColor(42, 42, 42));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  // Set before the application and the windows are created, so they are built under the dark
  // palette.
  QApplication::setPalette(dark);
  {
    // Scoped so that this application object ends before the saved palette is restored.
    TApplication application;
    CreateVarnelWindows();
    Form1->Show();
    const QColor face = WidgetOf(*Form1)->palette().color(QPalette::Window);
    // A lightness above 0.7 counts as a light face, where the dark palette's own would be about
    // 0.2.
    EXPECT_GT(face.lightnessF(), 0.7) << face.name().toStdString();
    // What is drawn: the face between the group boxes and the buttons.
    EXPECT_EQ(WidgetOf(*Form1)->grab().toImage().pixelColor(192, 150), face);
    // 4.5:1 is WCAG's minimum for text; blue on a light face is about 5.6:1 or more.
    EXPECT_GE(Contrast(TextColour(Form1->SpeedButton2, QPalette::ButtonText), face), 4.5);
    EXPECT_GE(Contrast(TextColour(Form1->GroupBox1), face), 4.5);
    const QPalette edit = WidgetOf(*Form1->FileName)->palette();
    EXPECT_GE(Contrast(edit.color(QPalette::Text), edit.color(QPalette::Base)), 4.5);
    const QPalette list = WidgetOf(*Form1->Options)->palette();
    EXPECT_GE(Contrast(list.color(QPalette::Text), list.color(QPalette::Base)), 4.5);
    // The progress and About windows must share the main window's face.
    EXPECT_EQ(WidgetOf(*PatchDialog)->palette().color(QPalette::Window), face);
    EXPECT_EQ(WidgetOf(*AboutDlg)->palette().color(QPalette::Window), face);
  }
  QApplication::setPalette(saved);
}
