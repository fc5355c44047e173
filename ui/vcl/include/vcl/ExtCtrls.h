// Panels: a bevelled area with a centred caption that other controls can sit on.
#pragma once

#include <string>

#include "vcl/StdCtrls.h"

enum TPanelBevel { bvNone, bvLowered, bvRaised };

class TPanel : public TCaptionControl {
 public:
  // Raised bevel, no caption.
  TPanel(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TPanel"; }
  void SetBevelOuter(TPanelBevel bevel);
};
