// Speed buttons over QToolButton.
#include "vcl/Buttons.h"

#include <QPixmap>
#include <QToolButton>

#include "QtAccess.h"

namespace {

// The cast holds because the constructor makes this control's widget a QToolButton.
QToolButton* ButtonOf(const TSpeedButton& control) { return static_cast<QToolButton*>(WidgetOf(control)); }

}  // namespace

TSpeedButton::TSpeedButton(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeFor(new QToolButton(WidgetOf(*parent)))) {
  QToolButton* button = ButtonOf(*this);
  // Clicking the button leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // OnClick is read at click time, so a handler set after construction is used; CallHandler
  // reports its exceptions.
  QObject::connect(button, &QToolButton::clicked, [this] { CallHandler(OnClick, this); });
}

std::string TSpeedButton::Caption() const { return ButtonOf(*this)->text().toStdString(); }

void TSpeedButton::SetCaption(const std::string& caption) {
  ButtonOf(*this)->setText(QString::fromStdString(caption));
}

// Switches the style to icon-only, so a caption set later stays hidden; the icon keeps the
// picture's size rather than being scaled.
void TSpeedButton::SetGlyph(const TBitmap& glyph) {
  QToolButton* button = ButtonOf(*this);
  const QPixmap picture = QPixmap::fromImage(ToQImage(glyph));
  button->setIcon(QIcon(picture));
  button->setIconSize(picture.size());
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TSpeedButton::SetFlat(bool flat) { ButtonOf(*this)->setAutoRaise(flat); }

// Only the button-text role changes; other palette colours stay.
void TSpeedButton::SetFontColor(TColor color) {
  QToolButton* button = ButtonOf(*this);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, ToQColor(color));
  button->setPalette(palette);
}

// click() emits clicked, so OnClick runs by the same path as a user's click.
void TSpeedButton::Click() { ButtonOf(*this)->click(); }
