// What the Win32 window tests share: a modal runner that writes down every box
// and answers every dialog at once, the fixture with the program's three
// windows, and read-backs through the Win32 API itself (places, classes, texts,
// fonts, painted pixels), so that the tests see what the system sees rather
// than what the layer believes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "About.h"
#include "Main.h"
#include "PatchDlg.h"
#include "Win32Access.h"
#include "vcl/Dialogs.h"

struct ShownBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT icon;     // style & MB_ICONMASK
  UINT buttons;  // style & MB_TYPEMASK
};

// The open-file dialog as it was handed over, before the answer.
struct SeenOpenDialog {
  HWND owner;
  std::wstring filter;  // with its inner and final nulls
  std::wstring file;    // the file it opens on
  DWORD filterIndex;
};

class RecordingRunner : public ModalRunner {
 public:
  std::vector<ShownBox> boxes;
  std::vector<SeenOpenDialog> openDialogs;
  int modalForms = 0;
  // Called with each box before it is "closed".
  std::function<void(const ShownBox&)> onBox;
  // Answers the open-file dialog (Choose does as the user would); without it
  // the user cancels.
  std::function<bool(OPENFILENAMEW&)> onOpenDialog;
  // Plays the user of a modal form; without it the form is closed at once.
  std::function<void(TForm&)> onModalForm;

  void RunMessageBox(TNativeMessageBox& native) override;
  bool RunOpenDialog(TNativeOpenDialog& native) override;
  void RunModalForm(TForm& form) override;
};

// The user picks `path` with the filter at `filterIndex` (from 1).
bool Choose(OPENFILENAMEW& dialog, const std::string& path, DWORD filterIndex);

// The windows as the program's start-up makes them, without the message loop,
// and the main window shown.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TApplication application;
  RecordingRunner runner;
};

// Read through the system, not the layer.
std::wstring ClassOf(HWND hwnd);
std::string TextOf(HWND hwnd);
// The window's rectangle in its parent's client area.
RECT PlaceInParent(HWND hwnd);
LOGFONTW FontOf(HFONT font);
// The font the window answers WM_GETFONT with; lfHeight 0 and no face when none.
LOGFONTW WindowFont(HWND hwnd);

// 0xRRGGBB, as colours are written in the tests.
uint32_t Rgb(COLORREF colour);
uint32_t SystemRgb(int index);

// A window's client area as its own painting draws it (WM_PRINTCLIENT into a
// 32-bit memory bitmap).
class Rendering {
 public:
  explicit Rendering(HWND hwnd);
  int width = 0, height = 0;
  // 0xRRGGBB
  uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y * width + x)]; }
  // How many pixels inside `area` (the whole client area by default) have the colour.
  int Count(uint32_t rgb) const;
  int Count(uint32_t rgb, const RECT& area) const;

 private:
  std::vector<uint32_t> pixels_;
};

// A left click at x,y of the window's client area, as the mouse sends it.
void ClickAt(HWND hwnd, int x, int y);
// A key message as the message loop would take it off the queue for the
// focused window (or `hwnd`), handed to the layer's dialog keys first.
bool DialogKey(UINT message, WPARAM key, HWND hwnd = nullptr);
