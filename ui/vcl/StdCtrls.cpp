// Group box, edit, label and check list box over their Qt widgets.
#include "StdCtrls.h"

#include <QGroupBox>
#include <QListWidget>

#include "Forms.h"
#include "Widgets.h"

TGroupBox::TGroupBox(TControl* parent, const std::string& name)
    : TControl(parent, name, new QGroupBox(parent->Widget())), box_(static_cast<QGroupBox*>(Widget())) {}

std::string TGroupBox::Caption() const { return box_->title().toStdString(); }

void TGroupBox::SetCaption(const std::string& caption) { box_->setTitle(QString::fromStdString(caption)); }

TEdit::TEdit(TControl* parent, const std::string& name)
    : TControl(parent, name, new FileDropEdit(parent->Widget())), edit_(static_cast<QLineEdit*>(Widget())) {}

std::string TEdit::Text() const { return edit_->text().toStdString(); }

void TEdit::SetText(const std::string& text) { edit_->setText(QString::fromStdString(text)); }

TCaptionControl::TCaptionControl(TControl* parent, const std::string& name, Qt::Alignment alignment)
    : TControl(parent, name, new CaptionWidget(parent->Widget(), caption_, alignment)),
      widget_(static_cast<CaptionWidget*>(Widget())) {}

void TCaptionControl::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  CaptionChanged();
  widget_->captionChanged();
  if (TForm* form = Owner()) form->Invalidate();
}

TLabel::TLabel(TControl* parent, const std::string& name)
    : TCaptionControl(parent, name, Qt::AlignLeft | Qt::AlignTop) {
  CaptionChanged();
}

void TLabel::CaptionChanged() {
  if (autoSize_) Widget()->resize(CaptionView()->sizeHint());
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  CaptionChanged();
}

void TLabel::SetAlign(TAlign align) {
  if (align != alClient) return;
  autoSize_ = false;
  Widget()->setGeometry(Widget()->parentWidget()->contentsRect());
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  ApplyAlignment();
}

void TLabel::SetLayout(TTextLayout layout) {
  layout_ = layout;
  ApplyAlignment();
}

void TLabel::ApplyAlignment() {
  const Qt::Alignment horizontal = alignment_ == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  const Qt::Alignment vertical = layout_ == tlCenter ? Qt::AlignVCenter : Qt::AlignTop;
  CaptionView()->setAlignment(horizontal | vertical);
}

void TLabel::SetColor(TColor color) {
  QPalette palette = Widget()->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  Widget()->setPalette(palette);
  SetTransparent(false);
}

void TLabel::SetTransparent(bool transparent) { Widget()->setAutoFillBackground(!transparent); }

void TLabel::SetFont(const TFont& font) {
  TControl::SetFont(font);
  CaptionChanged();
}

TCheckListBox::TCheckListBox(TControl* parent, const std::string& name)
    : TControl(parent, name, new QListWidget(parent->Widget())), list_(static_cast<QListWidget*>(Widget())) {
  list_->setUniformItemSizes(true);
}

void TCheckListBox::AddItem(const std::string& text) {
  auto* item = new QListWidgetItem(QString::fromStdString(text), list_);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  item->setSizeHint(QSize(0, itemHeight_));
}

int TCheckListBox::Count() const { return list_->count(); }

std::string TCheckListBox::Item(int index) const { return list_->item(index)->text().toStdString(); }

void TCheckListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setSizeHint(QSize(0, height));
}

bool TCheckListBox::Checked(int index) const { return list_->item(index)->checkState() == Qt::Checked; }

void TCheckListBox::SetChecked(int index, bool checked) {
  list_->item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
