// The control base: a named component with one Qt widget in its parent.
#include "vcl/Controls.h"

#include <QPalette>
#include <QWidget>

#include "QtAccess.h"

// The owner is the topmost control above the parent.
TControl::TControl(TControl* parent, const std::string& name, std::unique_ptr<TNativeControl> native)
    : TComponent(FormOf(parent), name), parent_(parent), native_(std::move(native)) {
  // The widget carries the component's name.
  native_->widget->setObjectName(QString::fromStdString(name));
}

// The widget itself belongs to its parent widget, or to the form for a window.
TControl::~TControl() = default;

int TControl::Left() const {
  const QWidget* widget = WidgetOf(*this);
  // A window reports its outer frame's screen position; a child reports its place in the parent's
  // client area.
  return widget->isWindow() ? FramePosition(widget).x() : widget->x();
}

int TControl::Top() const {
  const QWidget* widget = WidgetOf(*this);
  return widget->isWindow() ? FramePosition(widget).y() : widget->y();
}
int TControl::Width() const { return WidgetOf(*this)->width(); }
int TControl::Height() const { return WidgetOf(*this)->height(); }

void TControl::SetBounds(int left, int top, int width, int height) {
  // setGeometry is applied to windows and children alike.
  WidgetOf(*this)->setGeometry(left, top, width, height);
}

void TControl::SetLeft(int left) {
  QWidget* widget = WidgetOf(*this);
  // For a window only the frame's left edge changes; its top is read back and kept.
  if (widget->isWindow()) MoveFrameTo(widget, left, FramePosition(widget).y());
  else widget->move(left, widget->y());
}

void TControl::SetTop(int top) {
  QWidget* widget = WidgetOf(*this);
  if (widget->isWindow()) MoveFrameTo(widget, FramePosition(widget).x(), top);
  else widget->move(widget->x(), top);
}

// isVisible is false when the widget or any of its ancestors is hidden.
bool TControl::Visible() const { return WidgetOf(*this)->isVisible(); }

void TControl::SetFont(const TFont& font) {
  QWidget* widget = WidgetOf(*this);
  widget->setFont(ToQFont(font));
  QPalette palette = widget->palette();
  // The colour goes to three roles so that labels, edits and buttons all draw their text in it.
  palette.setColor(QPalette::WindowText, ToQColor(font.Color));
  palette.setColor(QPalette::Text, ToQColor(font.Color));
  palette.setColor(QPalette::ButtonText, ToQColor(font.Color));
  widget->setPalette(palette);
}
