// Speed buttons: windows of the layer's own class, painted flat (see Windows.cpp).
#include "vcl/Buttons.h"

#include "Win32Access.h"

TSpeedButton::TSpeedButton(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeWindow(NativeKind::SpeedButton, parent)) {}

std::string TSpeedButton::Caption() const { return WindowText(HwndOf(*this)); }

void TSpeedButton::SetCaption(const std::string& caption) {
  // The text is set first, then the window is invalidated, so the layer's own painting redraws
  // with the new caption.
  SetWindowTextW(HwndOf(*this), Widen(caption).c_str());
  InvalidateNative(Native());
}

void TSpeedButton::SetGlyph(const TBitmap& glyph) {
  // The glyph, flat style and text colour are kept in the native record and read when painting.
  // Each setter therefore invalidates the window.
  Native().glyph = glyph;
  InvalidateNative(Native());
}

void TSpeedButton::SetFlat(bool flat) {
  Native().flat = flat;
  InvalidateNative(Native());
}

void TSpeedButton::SetFontColor(TColor color) {
  Native().textColor = color;
  InvalidateNative(Native());
}

// Passes OnClick and this button to CallHandler.
void TSpeedButton::Click() { CallHandler(OnClick, this); }
