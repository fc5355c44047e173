// Panels over a caption-painting QFrame.
#include "vcl/ExtCtrls.h"

#include "QtAccess.h"
#include "Widgets.h"

TPanel::TPanel(TControl* parent, const std::string& name)
    : TCaptionControl(parent, name, Painting::OwnWindow, taCenter, tlCenter) {
  // Opaque, so that a panel laid over another control's edge covers it.
  WidgetOf(*this)->setAutoFillBackground(true);
  SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  auto* frame = static_cast<QFrame*>(WidgetOf(*this));
  switch (bevel) {
    case bvNone: frame->setFrameStyle(QFrame::NoFrame); break;
    case bvLowered: frame->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case bvRaised: frame->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
  frame->setLineWidth(1);
}
