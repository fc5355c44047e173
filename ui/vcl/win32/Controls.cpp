// The control base: a named component with its window (or, for a label, its
// place in the parent's window).
#include "vcl/Controls.h"

#include "Win32Access.h"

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

int TControl::Left() const { return Place(*native_).left; }
int TControl::Top() const { return Place(*native_).top; }

int TControl::Width() const {
  if (native_->kind == NativeKind::Form) return native_->clientWidth;
  const RECT place = Place(*native_);
  return place.right - place.left;
}

int TControl::Height() const {
  if (native_->kind == NativeKind::Form) return native_->clientHeight;
  const RECT place = Place(*native_);
  return place.bottom - place.top;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (native_->kind == NativeKind::Label) {
    InvalidateNative(*native_);
    native_->bounds = RECT{left, top, left + width, top + height};
    InvalidateNative(*native_);
    return;
  }
  MoveWindow(native_->hwnd, left, top, width, height, TRUE);
}

void TControl::SetLeft(int left) { SetBounds(left, Top(), Place(*native_).right - Left(), Place(*native_).bottom - Top()); }

void TControl::SetTop(int top) { SetBounds(Left(), top, Place(*native_).right - Left(), Place(*native_).bottom - Top()); }

bool TControl::Visible() const {
  return IsWindowVisible(native_->kind == NativeKind::Label ? native_->parentHwnd : native_->hwnd);
}

void TControl::SetFont(const TFont& font) {
  native_->font = FontHandle(font);
  native_->textColor = font.Color;
  if (native_->hwnd) SendMessageW(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font), TRUE);
  InvalidateNative(*native_);
}
