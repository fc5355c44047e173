// Speed buttons: flat buttons with a caption or a picture that never take the focus.
#pragma once

#include <string>

#include "vcl/Controls.h"

class TSpeedButton : public TControl {
 public:
  TSpeedButton(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TSpeedButton"; }
  std::string Caption() const;
  // An ampersand marks the accelerator: "&Patch!" is pressed by Alt+P.
  void SetCaption(const std::string& caption);
  // The picture alone, at its own size, instead of the caption.
  void SetGlyph(const TBitmap& glyph);
  void SetFlat(bool flat);
  void SetFontColor(TColor color);
  // Presses the button as a click would.
  void Click();

  TNotifyEvent OnClick;
};
