// Panels over a caption-painting QFrame.
#include "ExtCtrls.h"

#include "Widgets.h"

TPanel::TPanel(TControl* parent, const std::string& name) : TCaptionControl(parent, name, Qt::AlignCenter) {
  // Opaque, so that a panel laid over another control's edge covers it.
  Widget()->setAutoFillBackground(true);
  SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  auto* frame = static_cast<QFrame*>(Widget());
  switch (bevel) {
    case bvNone: frame->setFrameStyle(QFrame::NoFrame); break;
    case bvLowered: frame->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case bvRaised: frame->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
  frame->setLineWidth(1);
}
