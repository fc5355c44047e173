// What labels do the same on every backend: the settings that only place the
// caption or size the label to it again.
#include "vcl/StdCtrls.h"

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  CaptionChanged();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  SetTextPlace(alignment_, layout_);
}

void TLabel::SetLayout(TTextLayout layout) {
  layout_ = layout;
  SetTextPlace(alignment_, layout_);
}

void TLabel::SetFont(const TFont& font) {
  TControl::SetFont(font);
  CaptionChanged();
}
