// The control base: a named component with one Qt widget in its parent.
#include "Controls.h"

#include <QPalette>
#include <QWidget>

#include "Forms.h"

// Climbs the parent chain to the control that has none and takes it as the form; a null parent
// gives null, and the cast relies on that root being a TForm.
TForm* FormOf(TControl* parent) {
  while (parent && parent->Parent()) parent = parent->Parent();
  return static_cast<TForm*>(parent);
}

TControl::TControl(TControl* parent, const std::string& name, QWidget* widget)
    : TComponent(FormOf(parent), name), parent_(parent), widget_(widget) {
  widget_->setObjectName(QString::fromStdString(name));
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
}

void TControl::SetLeft(int left) { widget_->move(left, widget_->y()); }

void TControl::SetTop(int top) { widget_->move(widget_->x(), top); }

// Qt's isVisible is false while any ancestor is hidden, so controls on a hidden form report false.
bool TControl::Visible() const { return widget_->isVisible(); }

void TControl::SetFont(const TFont& font) {
  widget_->setFont(ToQFont(font));
  QPalette palette = widget_->palette();
  // The colour goes into three palette roles so that labels and frames, edit text and button
  // captions all follow it.
  palette.setColor(QPalette::WindowText, ToQColor(font.Color));
  palette.setColor(QPalette::Text, ToQColor(font.Color));
  palette.setColor(QPalette::ButtonText, ToQColor(font.Color));
  widget_->setPalette(palette);
}
