// Forms as Win32 top-level windows (frame, showing, modal showing, painting
// now) and the application object (message loop, icon, exception box).
#include "vcl/Forms.h"


#include <algorithm>

#include "Win32Access.h"
// After <windows.h>, which the access header brings.
#include <commctrl.h>
#include "vcl/Dialogs.h"

namespace {

HICON BigIcon = nullptr;
HICON SmallIcon = nullptr;

void GiveIcons(HWND hwnd) {
  if (BigIcon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(BigIcon));
  if (SmallIcon) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon));
}

// Sizes the outer frame so that the client area is what the form asked for.
void FitFrameToClient(const TNativeControl& native) {
  HWND hwnd = native.hwnd;
  const int width = Scale(native.clientWidth);
  const int height = Scale(native.clientHeight);
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Where the window system's frame differs from the computed one, the
  // difference is made up once.
  RECT client{};
  GetClientRect(hwnd, &client);
  const int extraWidth = width - client.right;
  const int extraHeight = height - client.bottom;
  if (extraWidth == 0 && extraHeight == 0) return;
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left + extraWidth, outer.bottom - outer.top + extraHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Places the whole frame, caption bar included, in the middle of the work area
// of the primary screen, or of the whole desktop over every screen.
void MoveToCentre(HWND hwnd, bool desktop) {
  RECT area{};
  if (desktop) {
    area.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    area.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    area.right = area.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    area.bottom = area.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

TForm::TForm(const std::string& name) : TControl(nullptr, name, NativeWindow(NativeKind::Form, nullptr)) {
  AllForms().push_back(this);
  GiveIcons(Native().hwnd);
  ApplyWindowFlags();
}

TForm::~TForm() {
  auto& forms = AllForms();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  // The window takes the controls' windows with it; the components themselves
  // go afterwards and touch no window.
  DestroyWindow(Native().hwnd);
}

std::string TForm::Caption() const { return WindowText(Native().hwnd); }

void TForm::SetCaption(const std::string& caption) { SetWindowTextW(Native().hwnd, Widen(caption).c_str()); }

void TForm::SetClientSize(int width, int height) {
  Native().clientWidth = width;
  Native().clientHeight = height;
  FitFrameToClient(Native());
}

void TForm::SetColor(TColor color) {
  Native().color = color;
  InvalidateRect(Native().hwnd, nullptr, FALSE);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> controls) {
  firstInTabOrder_ = controls.size() ? *controls.begin() : nullptr;
  Native().tabOrder.clear();
  for (TControl* control : controls) Native().tabOrder.push_back(HwndOf(*control));
}

void TForm::ApplyWindowFlags() {
  HWND hwnd = Native().hwnd;
  const LONG_PTR visible = GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE;
  LONG_PTR style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN | visible;
  LONG_PTR extended = 0;
  if (borderIcons_ & biSystemMenu) style |= WS_SYSMENU;
  HWND owner = nullptr;
  switch (borderStyle_) {
    case bsSizeable: style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX; break;
    // The small caption bar of a tool window, and still a taskbar button: the
    // main window is one.
    case bsToolWindow: extended |= WS_EX_TOOLWINDOW | WS_EX_APPWINDOW; break;
    // A dialog stays above the main window and has no taskbar button of its own.
    case bsDialog:
      extended |= WS_EX_DLGMODALFRAME;
      if (Application && Application->MainForm() && Application->MainForm() != this) {
        owner = Application->MainForm()->Native().hwnd;
      }
      break;
  }
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, extended);
  SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  FitFrameToClient(Native());
}

void TForm::Show() {
  HWND hwnd = Native().hwnd;
  if (!shownBefore_ && position_ != poDesigned) MoveToCentre(hwnd, position_ == poDesktopCenter);
  Native().awaitingFirstDraw = !IsWindowVisible(hwnd);
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd);
  if (!shownBefore_ && firstInTabOrder_) SetFocus(HwndOf(*firstInTabOrder_));
  shownBefore_ = true;
}

void TForm::Hide() { ShowWindow(Native().hwnd, SW_HIDE); }

int TForm::ShowModal() {
  modal_ = true;
  modalResult_ = mrNone;
  Show();
  ::Modal().RunModalForm(*this);
  modal_ = false;
  return modalResult_;
}

bool TForm::TakeFirstDraw() {
  if (!Native().awaitingFirstDraw) return false;
  Native().awaitingFirstDraw = false;
  return true;
}

void TForm::PaintWindow() {
  // The window and its controls paint what has changed, now; the window
  // system's own messages are handled too (without them a window shown during
  // a run may never reach the screen). The user's input waits until the run is over.
  RedrawWindow(Native().hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  PumpPaints();
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
}

void TApplication::SetIcon(const std::vector<TBitmap>& sizes) {
  for (const TBitmap& size : sizes) {
    HICON& slot = size.Width <= GetSystemMetrics(SM_CXSMICON) ? SmallIcon : BigIcon;
    if (slot) DestroyIcon(slot);
    slot = IconFromBitmap(size);
  }
  for (const OwnedForm& owned : forms_) GiveIcons(owned.form->Native().hwnd);
}

void TApplication::Run() {
  if (TForm* main = MainForm()) main->Show();
  running_ = true;
  MSG message;
  while (running_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (HandleDialogKey(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
}

void TApplication::Terminate() {
  if (running_) PostQuitMessage(0);
}

void TApplication::ShowException(const std::exception& error) {
  std::string message = error.what();
  // The platform's box ends the message with a full stop unless it has one.
  if (!message.empty() && message.back() > '.') message += '.';
  TForm::PaintPending();
  TNativeMessageBox box{DialogOwnerWindow(), Widen(message), Widen(title_), MB_OK | MB_ICONERROR};
  Modal().RunMessageBox(box);
}
