// Speed buttons over QToolButton.
#include "Buttons.h"

#include <QPixmap>
#include <QToolButton>

TSpeedButton::TSpeedButton(TControl* parent, const std::string& name)
    : TControl(parent, name, new QToolButton(parent->Widget())), button_(static_cast<QToolButton*>(Widget())) {
  // With no focus policy, clicking the button leaves keyboard focus on whatever control had it.
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Qt's clicked signal, from a mouse press or from Click below, runs OnClick through CallHandler
  // with this button as the sender.
  QObject::connect(button_, &QToolButton::clicked, [this] { CallHandler(OnClick, this); });
}

std::string TSpeedButton::Caption() const { return button_->text().toStdString(); }

void TSpeedButton::SetCaption(const std::string& caption) { button_->setText(QString::fromStdString(caption)); }

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
  button_->setIcon(QIcon(glyph));
  button_->setIconSize(glyph.size());
  // Setting a glyph switches to icon only, so a caption set before is no longer drawn; the icon
  // takes the pixmap's size, e.g. 23 x 23 for the folder glyph.
  button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TSpeedButton::SetFlat(bool flat) { button_->setAutoRaise(flat); }

void TSpeedButton::SetFontColor(TColor color) {
  QPalette palette = button_->palette();
  palette.setColor(QPalette::ButtonText, ToQColor(color));
  button_->setPalette(palette);
}

void TSpeedButton::Click() { button_->click(); }
