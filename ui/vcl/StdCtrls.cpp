// What edits and labels do the same on every backend: the files dropped on an
// edit, and the label settings that only place the caption or size the label
// to it again.
#include "vcl/StdCtrls.h"

void TEdit::FilesDropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (!OnDropFiles) {
    // The whole path replaces the text, as a browse button would put it there.
    SetText(paths.front());
    return;
  }
  CallHandler([&](TObject* sender) { OnDropFiles(sender, paths); }, this);
}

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
