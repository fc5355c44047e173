// What the Win32-only window tests add to the shared support (UiTestSupport.h):
// read-backs through the Win32 API itself (places, classes, texts, fonts,
// painted pixels), so that the tests see what the system sees rather than what
// the layer believes, and input as the message loop hands it over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "Win32Access.h"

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
