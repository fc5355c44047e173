// The control base: a named component with its window (or, for a label, its
// place in the parent's window).
#include "vcl/Controls.h"

#include "Win32Access.h"
#include "vcl/Forms.h"

namespace {

// The control's window rectangle in its parent's client coordinates.
RECT PlaceInParent(HWND hwnd) {
  RECT place{};
  GetWindowRect(hwnd, &place);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// Where the control is: a form's outer frame on the screen, a child's window
// in its parent, a label's painted area.
RECT Place(const TNativeControl& native) {
  if (native.kind == NativeKind::Label) return native.bounds;
  if (native.kind == NativeKind::Form) {
    RECT frame{};
    GetWindowRect(native.hwnd, &frame);
    return frame;
  }
  return PlaceInParent(native.hwnd);
}

}  // namespace

TControl::TControl(TControl* parent, const std::string& name, std::unique_ptr<TNativeControl> native)
    : TComponent(FormOf(parent), name), parent_(parent), native_(std::move(native)) {
  native_->control = this;
}

// Child windows go with their form's window, labels with their parent's.
TControl::~TControl() = default;

// A form's Left and Top are where its frame is on the screen; a control's are
// in the layer's 96-dpi pixels, like every size.
int TControl::Left() const {
  const int left = Place(*native_).left;
  return native_->kind == NativeKind::Form ? left : Unscale(left);
}

int TControl::Top() const {
  const int top = Place(*native_).top;
  return native_->kind == NativeKind::Form ? top : Unscale(top);
}

int TControl::Width() const {
  if (native_->kind == NativeKind::Form) return native_->clientWidth;
  const RECT place = Place(*native_);
  return Unscale(place.right - place.left);
}

int TControl::Height() const {
  if (native_->kind == NativeKind::Form) return native_->clientHeight;
  const RECT place = Place(*native_);
  return Unscale(place.bottom - place.top);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (native_->kind == NativeKind::Form) {
    SetWindowPos(native_->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    static_cast<TForm*>(this)->SetClientSize(width, height);
    return;
  }
  const int screenLeft = Scale(left);
  const int screenTop = Scale(top);
  PlaceNative(*native_, RECT{screenLeft, screenTop, screenLeft + Scale(width), screenTop + Scale(height)});
}

void TControl::SetLeft(int left) {
  RECT place = Place(*native_);
  if (native_->kind == NativeKind::Form) {
    SetWindowPos(native_->hwnd, nullptr, left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  OffsetRect(&place, Scale(left) - place.left, 0);
  PlaceNative(*native_, place);
}

void TControl::SetTop(int top) {
  RECT place = Place(*native_);
  if (native_->kind == NativeKind::Form) {
    SetWindowPos(native_->hwnd, nullptr, place.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  OffsetRect(&place, 0, Scale(top) - place.top);
  PlaceNative(*native_, place);
}

bool TControl::Visible() const {
  return IsWindowVisible(native_->kind == NativeKind::Label ? native_->parentHwnd : native_->hwnd);
}

void TControl::SetFont(const TFont& font) {
  native_->font = FontHandle(font);
  native_->textColor = font.Color;
  if (native_->hwnd) SendMessageW(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font), TRUE);
  InvalidateNative(*native_);
}
