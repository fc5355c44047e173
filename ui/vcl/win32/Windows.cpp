// The layer's own windows on Win32: the window classes of forms, group boxes,
// panels and speed buttons with their one window procedure, the painting of
// each (labels included, which their parent paints), the subclassed system
// edits and list boxes, and the keys that the message loops handle first.
#include <algorithm>
#include <cwctype>

#include "Win32Access.h"
// After <windows.h>, which the access header brings.
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include "vcl/Buttons.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

const wchar_t kNativeProperty[] = L"Varnel.Native";
// The check box of a check list item, at 96 dpi; the item's text starts after it.
constexpr int kCheckSize = 13;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

const wchar_t* ClassNameFor(NativeKind kind) {
  switch (kind) {
    case NativeKind::Form: return L"VarnelForm";
    case NativeKind::GroupBox: return L"VarnelGroupBox";
    case NativeKind::Panel: return L"VarnelPanel";
    case NativeKind::SpeedButton: return L"VarnelSpeedButton";
    case NativeKind::Edit: return L"EDIT";
    case NativeKind::CheckList: return L"LISTBOX";
    case NativeKind::Label: break;
  }
  return nullptr;
}

class Brush {
 public:
  explicit Brush(COLORREF colour) : handle_(CreateSolidBrush(colour)) {}
  ~Brush() { DeleteObject(handle_); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  operator HBRUSH() const { return handle_; }

 private:
  HBRUSH handle_;
};

void Fill(HDC dc, const RECT& area, TColor colour) {
  Brush brush(ToColorRef(colour));
  FillRect(dc, &area, brush);
}

// Draws a text in the control's font and text colour, on no ground of its own.
void DrawTextIn(HDC dc, const TNativeControl& native, const std::string& text, RECT area, UINT format) {
  if (text.empty()) return;
  HGDIOBJ previous = SelectObject(dc, native.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(native.textColor));
  std::wstring wide = Widen(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area, format);
  SelectObject(dc, previous);
}

std::string CaptionOf(const TNativeControl& native) {
  return static_cast<const TCaptionControl*>(native.control)->Caption();
}

int TextHeight(HDC dc, HFONT font) {
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  return metrics.tmHeight;
}

// An etched frame whose top edge runs through the middle of the caption, which
// sits on the ground colour near the left.
void PaintGroupBox(HDC dc, const TNativeControl& native, const RECT& client) {
  Fill(dc, client, native.color);
  const int textHeight = TextHeight(dc, native.font);
  RECT frame = client;
  frame.top = textHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  const std::string caption = WindowText(native.hwnd);
  if (caption.empty()) return;
  HGDIOBJ previous = SelectObject(dc, native.font);
  const std::wstring wide = Widen(caption);
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  SelectObject(dc, previous);
  const RECT place{Scale(8), 0, Scale(8) + extent.cx + 2, textHeight};
  Fill(dc, place, native.color);
  DrawTextIn(dc, native, caption, RECT{place.left + 1, 0, place.right, textHeight}, DT_LEFT | DT_TOP | DT_SINGLELINE);
}

// The inside of a panel, within its one-pixel bevel.
RECT PanelInside(const TNativeControl& native, RECT client) {
  if (native.bevel != bvNone) InflateRect(&client, -1, -1);
  return client;
}

void PaintPanel(HDC dc, const TNativeControl& native, const RECT& client) {
  Fill(dc, client, native.color);
  RECT edge = client;
  if (native.bevel == bvRaised) DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
  if (native.bevel == bvLowered) DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  DrawTextIn(dc, native, CaptionOf(native), PanelInside(native, client),
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Flat: no edge until the mouse is over it (raised) or presses it (sunken).
void PaintSpeedButton(HDC dc, const TNativeControl& native, const RECT& client) {
  TNativeControl* parent = NativeOfWindow(GetParent(native.hwnd));
  Fill(dc, client, parent ? parent->color : clBtnFace);
  RECT edge = client;
  if (!native.flat) {
    DrawEdge(dc, &edge, native.pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  } else if (native.pressed) {
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  } else if (native.hot) {
    DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
  }
  const int shift = native.pressed ? 1 : 0;
  if (!native.glyph.Pixels.empty()) {
    DrawBitmap(dc, (client.right - Scale(native.glyph.Width)) / 2 + shift,
               (client.bottom - Scale(native.glyph.Height)) / 2 + shift, native.glyph);
    return;
  }
  RECT area = client;
  OffsetRect(&area, shift, shift);
  // The ampersand underlines the accelerator, always shown as on the classic desktop.
  DrawTextIn(dc, native, WindowText(native.hwnd), area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintLabel(HDC dc, const TNativeControl& label) {
  if (label.opaque) Fill(dc, label.bounds, label.color);
  DrawTextIn(dc, label, CaptionOf(label), label.bounds, label.textFormat | DT_SINGLELINE | DT_NOPREFIX);
}

// The whole client area of one of the layer's windows, its labels on top.
void PaintWhole(HDC dc, const TNativeControl& native) {
  RECT client{};
  GetClientRect(native.hwnd, &client);
  switch (native.kind) {
    case NativeKind::GroupBox: PaintGroupBox(dc, native, client); break;
    case NativeKind::Panel: PaintPanel(dc, native, client); break;
    case NativeKind::SpeedButton: PaintSpeedButton(dc, native, client); break;
    default: Fill(dc, client, native.color); break;
  }
  for (const TNativeControl* label : native.labels) PaintLabel(dc, *label);
}

// Painted off screen and copied in one go, so that a label whose caption changes
// for every record never shows its ground alone.
void PaintBuffered(HWND hwnd, TNativeControl& native) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client{};
  GetClientRect(hwnd, &client);
  HDC buffer = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ previous = SelectObject(buffer, bitmap);
  PaintWhole(buffer, native);
  const RECT& area = paint.rcPaint;
  BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, buffer, area.left, area.top, SRCCOPY);
  SelectObject(buffer, previous);
  DeleteObject(bitmap);
  DeleteDC(buffer);
  EndPaint(hwnd, &paint);
  // On screen now: the next change of a caption asks again.
  native.repaintAsked = false;
  for (TNativeControl* label : native.labels) label->repaintAsked = false;
}

bool Checked(HWND list, int item) { return SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(item), 0) == 1; }

void Toggle(HWND list, int item) {
  if (item < 0 || item >= static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0))) return;
  SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(item), Checked(list, item) ? 0 : 1);
  RECT area{};
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&area));
  InvalidateRect(list, &area, FALSE);
}

// A check list item: the check box at the left, the text after it, highlighted
// when selected.
void DrawCheckListItem(const DRAWITEMSTRUCT& item, const TNativeControl& native) {
  if (item.itemID == static_cast<UINT>(-1)) return;
  HDC dc = item.hDC;
  const RECT& area = item.rcItem;
  Fill(dc, area, static_cast<TColor>(GetSysColor(COLOR_WINDOW)));
  const int size = Scale(kCheckSize);
  const int top = area.top + (area.bottom - area.top - size) / 2;
  RECT box{area.left, top, area.left + size, top + size};
  const bool checked = Checked(item.hwndItem, static_cast<int>(item.itemID));
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0));

  const int length = static_cast<int>(SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0));
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  HGDIOBJ previous = SelectObject(dc, native.font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  RECT textArea{box.right + 2, area.top, box.right + 2 + extent.cx + 4, area.bottom};
  const bool selected = item.itemState & ODS_SELECTED;
  Fill(dc, textArea, static_cast<TColor>(GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT textPlace = textArea;
  textPlace.left += 2;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textPlace,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &textArea);
  SelectObject(dc, previous);
}

void PressSpeedButton(TNativeControl& native) {
  static_cast<TSpeedButton*>(native.control)->Click();
}

LRESULT SpeedButtonMouse(TNativeControl& native, UINT message, LPARAM lParam) {
  HWND hwnd = native.hwnd;
  switch (message) {
    case WM_MOUSEMOVE: {
      if (!native.hot) {
        native.hot = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      if (GetCapture() == hwnd) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const bool inside = PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (inside != native.pressed) {
          native.pressed = inside;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      native.hot = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      native.pressed = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != hwnd) return 0;
      const bool click = native.pressed;
      ReleaseCapture();
      native.pressed = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      // Drawn released before a handler that may take long.
      UpdateWindow(hwnd);
      if (click) PressSpeedButton(native);
      return 0;
    }
    case WM_CAPTURECHANGED:
      native.pressed = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default: return 0;
  }
}

void FormActivation(TNativeControl& native, WPARAM wParam) {
  // A window that loses the activation forgets its focused control; it gets it
  // back when it is activated again.
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus && IsChild(native.hwnd, focus)) native.lastFocus = focus;
  } else if (native.lastFocus && IsWindow(native.lastFocus) && IsWindowVisible(native.lastFocus)) {
    SetFocus(native.lastFocus);
  }
}

// A form the user cannot resize (bsDialog, bsToolWindow).
bool FixedSize(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME) == 0; }

LRESULT CALLBACK LayerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* created = static_cast<TNativeControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    created->hwnd = hwnd;
    SetPropW(hwnd, kNativeProperty, created);
  }
  TNativeControl* native = NativeOfWindow(hwnd);
  if (!native) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY: RemovePropW(hwnd, kNativeProperty); break;
    case WM_ERASEBKGND: return 1;
    // The font the window paints with, as the system's own controls keep it:
    // DefWindowProc would drop it and answer WM_GETFONT with none.
    case WM_SETFONT:
      native->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(native->font);
    case WM_PAINT: PaintBuffered(hwnd, *native); return 0;
    case WM_PRINTCLIENT: PaintWhole(reinterpret_cast<HDC>(wParam), *native); return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (TNativeControl* list = NativeOfWindow(item.hwndItem); list && list->kind == NativeKind::CheckList) {
        DrawCheckListItem(item, *list);
        return TRUE;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // Asked while the list is being made, before its height is set.
      if (item.CtlType == ODT_LISTBOX) item.itemHeight = static_cast<UINT>(Scale(kCheckSize));
      return TRUE;
    }
    default: break;
  }
  // A panel's caption is its window's text for whoever asks (the system,
  // screen readers). It changes with every record of a run, so the control
  // keeps it: setting the window's text each time made a record several times
  // slower under Wine.
  if (native->kind == NativeKind::Panel && native->control &&
      (message == WM_GETTEXT || message == WM_GETTEXTLENGTH)) {
    const std::wstring caption = Widen(CaptionOf(*native));
    if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(caption.size());
    if (wParam == 0) return 0;
    const size_t count = std::min(caption.size(), static_cast<size_t>(wParam) - 1);
    auto* buffer = reinterpret_cast<wchar_t*>(lParam);
    caption.copy(buffer, count);
    buffer[count] = L'\0';
    return static_cast<LRESULT>(count);
  }
  if (native->kind == NativeKind::SpeedButton) {
    switch (message) {
      case WM_MOUSEMOVE:
      case WM_MOUSELEAVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_LBUTTONUP:
      case WM_CAPTURECHANGED: return SpeedButtonMouse(*native, message, lParam);
      default: break;
    }
  }
  if (native->kind == NativeKind::Form) {
    auto* form = static_cast<TForm*>(native->control);
    switch (message) {
      case WM_CLOSE:
        // The form decides: it may have no close button at all.
        if (form) form->WindowCloseRequested();
        return 0;
      case WM_SHOWWINDOW:
        // Shown by the program, not uncovered or restored: before it is drawn.
        if (wParam && lParam == 0 && form) form->WindowShown();
        break;
      case WM_ACTIVATE: FormActivation(*native, wParam); break;
      // A window of a fixed size has no minimise or maximise button, but the
      // window menu, the window manager or another program may try all the
      // same: it stays, or comes straight back (afterwards, as the change is
      // under way), as the Qt backend does.
      case WM_SYSCOMMAND:
        if (FixedSize(hwnd) && ((wParam & 0xFFF0) == SC_MINIMIZE || (wParam & 0xFFF0) == SC_MAXIMIZE)) return 0;
        break;
      case WM_SIZE:
        if (FixedSize(hwnd) && (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXIMIZED)) ShowWindowAsync(hwnd, SW_RESTORE);
        break;
      default: break;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Files dropped from the file manager go to the edit, in the order the drop lists them.
LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  if (message == WM_DROPFILES) {
    auto drop = reinterpret_cast<HDROP>(wParam);
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
      if (!path.empty()) paths.push_back(Narrow(path));
    }
    DragFinish(drop);
    TNativeControl* native = NativeOfWindow(hwnd);
    if (native && native->control && !paths.empty()) static_cast<TEdit*>(native->control)->FilesDropped(paths);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, EditProc, id);
    RemovePropW(hwnd, kNativeProperty);
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// A click on an item's check box, or the space bar, turns the item's check over.
LRESULT CALLBACK CheckListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
      const LRESULT hit = SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lParam);
      if (HIWORD(hit) == 0 && GET_X_LPARAM(lParam) < Scale(kCheckSize) + 2) Toggle(hwnd, LOWORD(hit));
      return result;
    }
    case WM_KEYDOWN:
      if (wParam != VK_SPACE) break;
      Toggle(hwnd, static_cast<int>(SendMessageW(hwnd, LB_GETCURSEL, 0, 0)));
      return 0;
    case WM_CHAR:
      if (wParam == L' ') return 0;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, CheckListProc, id);
      RemovePropW(hwnd, kNativeProperty);
      break;
    default: break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  for (NativeKind kind : {NativeKind::Form, NativeKind::GroupBox, NativeKind::Panel, NativeKind::SpeedButton}) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = LayerProc;
    windowClass.hInstance = Instance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ClassNameFor(kind);
    if (kind == NativeKind::Form) windowClass.hIcon = LoadIconW(Instance(), L"MAINICON");
    RegisterClassExW(&windowClass);
  }
}

wchar_t Upper(wchar_t letter) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(letter))); }

// The accelerator of a caption ("&Patch!" gives P), upper case; 0 when none.
wchar_t Accelerator(const std::string& caption) {
  const std::wstring wide = Widen(caption);
  for (size_t i = 0; i + 1 < wide.size(); ++i) {
    if (wide[i] != L'&') continue;
    if (wide[i + 1] != L'&') return Upper(wide[i + 1]);
    ++i;
  }
  return 0;
}

TForm* FormOfWindow(HWND hwnd) {
  TNativeControl* root = NativeOfWindow(GetAncestor(hwnd, GA_ROOT));
  return root && root->kind == NativeKind::Form ? static_cast<TForm*>(root->control) : nullptr;
}

bool MoveFocus(TNativeControl& form, bool backwards) {
  const std::vector<HWND>& order = form.tabOrder;
  if (order.empty()) return false;
  const HWND focus = GetFocus();
  int current = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == focus || IsChild(order[i], focus)) current = static_cast<int>(i);
  }
  const int count = static_cast<int>(order.size());
  for (int step = 1; step <= count; ++step) {
    int index = backwards ? count - step : step - 1;
    if (current >= 0) index = ((current + (backwards ? -step : step)) % count + count) % count;
    HWND next = order[static_cast<size_t>(index)];
    if (!IsWindowVisible(next) || !IsWindowEnabled(next)) continue;
    SetFocus(next);
    // As in dialogs: a text field reached by Tab has its text selected.
    if (NativeOfWindow(next) && NativeOfWindow(next)->kind == NativeKind::Edit) SendMessageW(next, EM_SETSEL, 0, -1);
    return true;
  }
  return false;
}

}  // namespace

TNativeControl* NativeOfWindow(HWND hwnd) {
  return hwnd ? static_cast<TNativeControl*>(GetPropW(hwnd, kNativeProperty)) : nullptr;
}

std::unique_ptr<TNativeControl> NativeWindow(NativeKind kind, TControl* parent) {
  RegisterClasses();
  auto native = std::make_unique<TNativeControl>();
  native->kind = kind;
  TNativeControl* parentNative = parent ? &parent->Native() : nullptr;
  if (parentNative) {
    native->font = parentNative->font;
    native->textColor = parentNative->textColor;
    native->color = parentNative->color;
  }
  if (!native->font) native->font = FontHandle(TFont{});
  HWND parentHwnd = parentNative ? parentNative->hwnd : nullptr;
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  HWND hwnd = nullptr;
  switch (kind) {
    case NativeKind::Form:
      hwnd = CreateWindowExW(0, ClassNameFor(kind), L"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, Instance(), native.get());
      break;
    case NativeKind::GroupBox:
    case NativeKind::Panel:
      hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, ClassNameFor(kind), L"", child | WS_CLIPCHILDREN, 0, 0, 0, 0,
                             parentHwnd, nullptr, Instance(), native.get());
      break;
    case NativeKind::SpeedButton:
      hwnd = CreateWindowExW(0, ClassNameFor(kind), L"", child, 0, 0, 0, 0, parentHwnd, nullptr, Instance(),
                             native.get());
      break;
    case NativeKind::Edit:
      hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, ClassNameFor(kind), L"", child | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0,
                             0, parentHwnd, nullptr, Instance(), nullptr);
      break;
    case NativeKind::CheckList:
      hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, ClassNameFor(kind), L"",
                             child | WS_TABSTOP | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                             0, 0, 0, 0, parentHwnd, nullptr, Instance(), nullptr);
      break;
    case NativeKind::Label: break;
  }
  if (!hwnd) throw Exception("Cannot create a window (error " + std::to_string(GetLastError()) + ")");
  native->hwnd = hwnd;
  if (kind == NativeKind::Edit || kind == NativeKind::CheckList) {
    SetPropW(hwnd, kNativeProperty, native.get());
    SetWindowSubclass(hwnd, kind == NativeKind::Edit ? EditProc : CheckListProc, 1, 0);
  }
  if (kind == NativeKind::Edit) DragAcceptFiles(hwnd, TRUE);
  if (kind == NativeKind::CheckList) SendMessageW(hwnd, LB_SETITEMHEIGHT, 0, Scale(kCheckSize));
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native->font), FALSE);
  // A control made later is drawn above the ones made before it where they overlap.
  if (parentHwnd) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return native;
}

std::unique_ptr<TNativeControl> NativeLabel(TControl* parent) {
  auto native = std::make_unique<TNativeControl>();
  native->kind = NativeKind::Label;
  TNativeControl& parentNative = parent->Native();
  native->parentHwnd = parentNative.hwnd;
  native->font = parentNative.font;
  native->textColor = parentNative.textColor;
  native->color = parentNative.color;
  native->opaque = false;
  parentNative.labels.push_back(native.get());
  return native;
}

void AskRepaint(TNativeControl& native) {
  if (native.repaintAsked) return;
  native.repaintAsked = true;
  InvalidateNative(native);
}

void PlaceNative(TNativeControl& native, const RECT& place) {
  if (native.kind != NativeKind::Label) {
    MoveWindow(native.hwnd, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    return;
  }
  if (EqualRect(&native.bounds, &place)) return;
  InvalidateNative(native);
  native.bounds = place;
  InvalidateNative(native);
}

void InvalidateNative(TNativeControl& native) {
  if (native.kind == NativeKind::Label) {
    InvalidateRect(native.parentHwnd, &native.bounds, FALSE);
  } else {
    InvalidateRect(native.hwnd, nullptr, FALSE);
  }
}

bool HandleDialogKey(const MSG& message) {
  const bool control = GetKeyState(VK_CONTROL) & 0x8000;
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && !control) {
    TForm* form = FormOfWindow(message.hwnd);
    return form && MoveFocus(form->Native(), GetKeyState(VK_SHIFT) & 0x8000);
  }
  if (message.message == WM_SYSCHAR) {
    TForm* form = FormOfWindow(message.hwnd);
    if (!form) return false;
    const wchar_t pressed = Upper(static_cast<wchar_t>(message.wParam));
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* button = dynamic_cast<TSpeedButton*>(form->Components(i));
      if (!button || !button->Visible() || Accelerator(button->Caption()) != pressed) continue;
      button->Click();
      return true;
    }
  }
  return false;
}

bool PumpOneMessage() {
  MSG message;
  if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
    // Left for the outermost loop, which ends the program.
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  if (!HandleDialogKey(message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

void PumpPaints() {
  MSG message;
  // Bounded: a window that never validates itself must not hold the run here.
  for (int i = 0; i < 1000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE); ++i) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
