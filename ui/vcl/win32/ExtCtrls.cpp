// Panels: windows of the layer's own class that paint their bevel and caption
// (see Windows.cpp).
#include "vcl/ExtCtrls.h"

#include "Win32Access.h"

TPanel::TPanel(TControl* parent, const std::string& name)
    : TCaptionControl(parent, name, Painting::OwnWindow, taCenter, tlCenter) {
  SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  Native().bevel = bevel;
  InvalidateNative(Native());
}
