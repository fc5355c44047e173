// Group box, edit, label and check list box on Win32.
#include "vcl/StdCtrls.h"

#include "Win32Access.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"

namespace {

// Any alignment other than taCenter draws from the left; for example taCenter with tlCenter gives
// DT_CENTER | DT_VCENTER, and taLeftJustify with tlTop gives DT_LEFT | DT_TOP.
UINT TextFormat(TAlignment alignment, TTextLayout layout) {
  return (alignment == taCenter ? DT_CENTER : DT_LEFT) | (layout == tlCenter ? DT_VCENTER : DT_TOP);
}

}  // namespace

TGroupBox::TGroupBox(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeWindow(NativeKind::GroupBox, parent)) {}

std::string TGroupBox::Caption() const { return WindowText(HwndOf(*this)); }

// The window's own text is the caption; the area is invalidated so the new caption is painted.
void TGroupBox::SetCaption(const std::string& caption) {
  SetWindowTextW(HwndOf(*this), Widen(caption).c_str());
  InvalidateNative(Native());
}

TEdit::TEdit(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeWindow(NativeKind::Edit, parent)) {}

std::string TEdit::Text() const { return WindowText(HwndOf(*this)); }

void TEdit::SetText(const std::string& text) { SetWindowTextW(HwndOf(*this), Widen(text).c_str()); }

// Painting::ByParent gives a label with no window of its own, painted on the parent; any other
// painting makes a panel-kind window.
TCaptionControl::TCaptionControl(TControl* parent, const std::string& name, Painting painting, TAlignment alignment,
                                 TTextLayout layout)
    : TControl(parent, name,
               painting == Painting::ByParent ? NativeLabel(parent) : NativeWindow(NativeKind::Panel, parent)) {
  Native().textFormat = TextFormat(alignment, layout);
}

void TCaptionControl::SetCaption(const std::string& caption) {
  // An unchanged caption asks for nothing, which saves a window-system call on every record of a
  // run.
  if (caption == caption_) return;
  caption_ = caption;
  // CaptionChanged runs first, so an autosized label already has its new bounds when the repaint
  // is asked for.
  CaptionChanged();
  AskRepaint(Native());
  if (TForm* form = Owner()) form->Invalidate();
}

void TCaptionControl::SetTextPlace(TAlignment alignment, TTextLayout layout) {
  Native().textFormat = TextFormat(alignment, layout);
  InvalidateNative(Native());
}

TLabel::TLabel(TControl* parent, const std::string& name)
    : TCaptionControl(parent, name, Painting::ByParent, taLeftJustify, tlTop) {
  CaptionChanged();
}

void TLabel::CaptionChanged() {
  // Measured with the label's font on its parent's DC: the width is the text's extent and the
  // height is the font's tmHeight. The left and top edges are kept, and an empty caption gives
  // zero width.
  if (!autoSize_) return;
  // The width of the text and the height of the font.
  TNativeControl& native = Native();
  HDC dc = GetDC(native.parentHwnd);
  HGDIOBJ previous = SelectObject(dc, native.font);
  const std::wstring text = Widen(Caption());
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(native.parentHwnd, dc);
  const RECT& place = native.bounds;
  PlaceNative(native, RECT{place.left, place.top, place.left + extent.cx, place.top + metrics.tmHeight});
}

void TLabel::SetAlign(TAlign align) {
  // Only alClient is handled; other values leave the label as it is. Autosize is turned off so
  // that a later caption keeps the filled area.
  if (align != alClient) return;
  autoSize_ = false;
  RECT inside{};
  GetClientRect(Native().parentHwnd, &inside);
  // Inside the parent's border: a panel's bevel is one pixel wide.
  const TNativeControl* parent = NativeOfWindow(Native().parentHwnd);
  // For example, a 200 x 50 client area becomes 198 x 48, placed at 1,1.
  if (parent && parent->kind == NativeKind::Panel && parent->bevel != bvNone) InflateRect(&inside, -1, -1);
  PlaceNative(Native(), inside);
}

void TLabel::SetColor(TColor color) {
  Native().color = color;
  // A label made transparent would never show its colour, so it is made opaque.
  SetTransparent(false);
}

void TLabel::SetTransparent(bool transparent) {
  Native().opaque = !transparent;
  InvalidateNative(Native());
}

TCheckListBox::TCheckListBox(TControl* parent, const std::string& name)
    : TControl(parent, name, NativeWindow(NativeKind::CheckList, parent)) {}

void TCheckListBox::AddItem(const std::string& text) {
  SendMessageW(HwndOf(*this), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

int TCheckListBox::Count() const { return static_cast<int>(SendMessageW(HwndOf(*this), LB_GETCOUNT, 0, 0)); }

std::string TCheckListBox::Item(int index) const {
  const LRESULT length = SendMessageW(HwndOf(*this), LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // An index out of range gives LB_ERR and an empty string. The buffer has room for the NUL, and
  // it is trimmed afterwards.
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(HwndOf(*this), LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

void TCheckListBox::SetItemHeight(int height) {
  // The height is kept unscaled, and the list gets Scale(height): 16 becomes 32 at 192 dpi.
  itemHeight_ = height;
  SendMessageW(HwndOf(*this), LB_SETITEMHEIGHT, 0, Scale(height));
}

bool TCheckListBox::Checked(int index) const {
  // The check state lives in each item's data; only 1 counts as checked.
  return SendMessageW(HwndOf(*this), LB_GETITEMDATA, static_cast<WPARAM>(index), 0) == 1;
}

void TCheckListBox::SetChecked(int index, bool checked) {
  SendMessageW(HwndOf(*this), LB_SETITEMDATA, static_cast<WPARAM>(index), checked ? 1 : 0);
  // The whole list is invalidated so the check mark is redrawn.
  InvalidateRect(HwndOf(*this), nullptr, FALSE);
}
