// Group box, edit, label and check list box over their Qt widgets.
#include "vcl/StdCtrls.h"

#include <QGroupBox>
#include <QListWidget>

#include "QtAccess.h"
#include "Widgets.h"
#include "vcl/Forms.h"

namespace {

// Unchecked cast: the caller must name the Qt class the control was built with. A TEdit's
// FileDropEdit is read as its QLineEdit base, which that class derives from.
template <class Widget>
Widget* WidgetAs(const TControl& control) {
  return static_cast<Widget*>(WidgetOf(control));
}

// Only taCenter and tlCenter are mapped as such; any other value falls to left and top. A label's
// taLeftJustify with tlTop thus gives AlignLeft | AlignTop.
Qt::Alignment ToQtAlignment(TAlignment alignment, TTextLayout layout) {
  const Qt::Alignment horizontal = alignment == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  const Qt::Alignment vertical = layout == tlCenter ? Qt::AlignVCenter : Qt::AlignTop;
  return horizontal | vertical;
}

}  // namespace

TGroupBox::TGroupBox(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeFor(new QGroupBox(WidgetOf(*parent)))) {}

std::string TGroupBox::Caption() const { return WidgetAs<QGroupBox>(*this)->title().toStdString(); }

void TGroupBox::SetCaption(const std::string& caption) {
  WidgetAs<QGroupBox>(*this)->setTitle(QString::fromStdString(caption));
}

// The lambda captures this control, so files dropped on the widget reach its FilesDropped, with
// only the local paths that FileDropEdit collected.
TEdit::TEdit(TControl* parent, const std::string& name)
    : TControl(parent, name,
               NativeFor(new FileDropEdit(WidgetOf(*parent),
                                          [this](const std::vector<std::string>& paths) { FilesDropped(paths); }))) {}

std::string TEdit::Text() const { return WidgetAs<QLineEdit>(*this)->text().toStdString(); }

void TEdit::SetText(const std::string& text) { WidgetAs<QLineEdit>(*this)->setText(QString::fromStdString(text)); }

// Qt paints labels and panels alike, each a widget of its own.
TCaptionControl::TCaptionControl(TControl* parent, const std::string& name, Painting /*painting*/,
                                 TAlignment alignment, TTextLayout layout)
    : TControl(parent, name,
               NativeFor(new CaptionWidget(WidgetOf(*parent), caption_, ToQtAlignment(alignment, layout)))) {}

// An unchanged caption returns at once and costs no repaint. The string is stored before anything
// else because the widget reads caption_ by reference when it paints, and a label's CaptionChanged
// measures it. The widget then asks to be repainted itself, and the owning form, if any, is
// invalidated.
void TCaptionControl::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  CaptionChanged();
  WidgetAs<CaptionWidget>(*this)->captionChanged();
  if (TForm* form = Owner()) form->Invalidate();
}

void TCaptionControl::SetTextPlace(TAlignment alignment, TTextLayout layout) {
  WidgetAs<CaptionWidget>(*this)->setAlignment(ToQtAlignment(alignment, layout));
}

TLabel::TLabel(TControl* parent, const std::string& name)
    : TCaptionControl(parent, name, Painting::ByParent, taLeftJustify, tlTop) {
  // Sizes the new label to its caption, while auto-size is on, so it starts at its text's size.
  CaptionChanged();
}

void TLabel::CaptionChanged() {
  // The size comes from the caption's text width and line height, each plus twice the frame width.
  if (autoSize_) WidgetOf(*this)->resize(WidgetAs<CaptionWidget>(*this)->sizeHint());
}

// Any value other than alClient is ignored. Auto-size is turned off so later captions do not
// shrink the label. The geometry is set once here, to the parent's contents rectangle.
void TLabel::SetAlign(TAlign align) {
  if (align != alClient) return;
  autoSize_ = false;
  QWidget* widget = WidgetOf(*this);
  widget->setGeometry(widget->parentWidget()->contentsRect());
}

// The Window colour is only painted when the widget fills its background, so setting a colour also
// makes the label opaque.
void TLabel::SetColor(TColor color) {
  QWidget* widget = WidgetOf(*this);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  widget->setPalette(palette);
  SetTransparent(false);
}

// Without background fill, the parent's pixels show behind the caption.
void TLabel::SetTransparent(bool transparent) { WidgetOf(*this)->setAutoFillBackground(!transparent); }

TCheckListBox::TCheckListBox(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeFor(new QListWidget(WidgetOf(*parent)))) {
  WidgetAs<QListWidget>(*this)->setUniformItemSizes(true);
}

// The item is created with the list as its parent, which inserts it. Its height is itemHeight_, so
// items added after SetItemHeight match the earlier ones.
void TCheckListBox::AddItem(const std::string& text) {
  auto* item = new QListWidgetItem(QString::fromStdString(text), WidgetAs<QListWidget>(*this));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  item->setSizeHint(QSize(0, itemHeight_));
}

int TCheckListBox::Count() const { return WidgetAs<QListWidget>(*this)->count(); }

// The index must lie within 0 to Count() - 1; it is not checked here.
std::string TCheckListBox::Item(int index) const {
  return WidgetAs<QListWidget>(*this)->item(index)->text().toStdString();
}

// The height is stored for items added later and applied to every existing row.
void TCheckListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  QListWidget* list = WidgetAs<QListWidget>(*this);
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(0, height));
}

bool TCheckListBox::Checked(int index) const {
  return WidgetAs<QListWidget>(*this)->item(index)->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool checked) {
  WidgetAs<QListWidget>(*this)->item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
