// The user's part of the window tests on Win32 (input sent as the message loop
// would hand it over, the open-file dialog read and answered through its
// OPENFILENAMEW, paints counted as the windows get them) and the read-backs
// through the Win32 API.
#include "Win32TestSupport.h"

#include <algorithm>

#include <commctrl.h>
#include <shlobj.h>

namespace {

TForm* FormOfWindow(HWND hwnd) {
  TNativeControl* native = NativeOfWindow(hwnd);
  return native && native->kind == NativeKind::Form ? static_cast<TForm*>(native->control) : nullptr;
}

// Where a control's paints land: its own window, or for a label its parent's.
HWND PaintedWindow(const TControl& control) {
  const TNativeControl& native = NativeOf(control);
  return native.hwnd ? native.hwnd : native.parentHwnd;
}

}  // namespace

// Reads back what the code under test wrote into the dialog's OPENFILENAMEW before it would be
// shown, in the terms the tests check; an owner that is not a form, or has no layer record, reads
// as null.
SeenOpenDialog SeenOf(const TNativeOpenDialog& native) {
  const OPENFILENAMEW& dialog = native.dialog;
  SeenOpenDialog seen;
  seen.owner = FormOfWindow(dialog.hwndOwner);
  // "Description\0patterns\0" pairs, ending at the first empty string.
  int strings = 0;
  // Each string is skipped by its length plus its NUL; e.g. "Text\0*.txt\0All\0*.*\0\0" counts 4
  // strings, so 2 filters. A null list counts 0.
  for (const wchar_t* at = dialog.lpstrFilter; at && *at; at += wcslen(at) + 1) ++strings;
  seen.filters = strings / 2;
  seen.filterIndex = static_cast<int>(dialog.nFilterIndex);
  seen.file = dialog.lpstrFile ? Narrow(dialog.lpstrFile) : std::string();
  seen.several = (dialog.Flags & OFN_ALLOWMULTISELECT) != 0;
  return seen;
}

// Answers the dialog as the system does on OK, writing the path into the caller's buffer; it fails
// and leaves the buffer untouched when the path plus its NUL exceeds nMaxFile, e.g. 260 characters
// in a buffer of 260.
bool Choose(TNativeOpenDialog& native, const std::string& path, int filterIndex) {
  OPENFILENAMEW& dialog = native.dialog;
  const std::wstring wide = Widen(path);
  if (wide.size() + 1 > dialog.nMaxFile) return false;
  std::copy(wide.begin(), wide.end(), dialog.lpstrFile);
  dialog.lpstrFile[wide.size()] = L'\0';
  dialog.nFilterIndex = static_cast<DWORD>(filterIndex);
  return true;
}

bool ChooseSeveral(TNativeOpenDialog& native, const std::string& folder, const std::vector<std::string>& names,
                   int filterIndex) {
  OPENFILENAMEW& dialog = native.dialog;
  // Several names need a dialog opened for multiple selection, and an empty choice is refused, so
  // false means nothing was written.
  if (!(dialog.Flags & OFN_ALLOWMULTISELECT) || names.empty()) return false;
  // As the system dialog writes them: one file as its full path; several as
  // the folder, then each name, each string ending in a NUL, and one more NUL.
  std::wstring list = Widen(folder) + L'\0';
  // One name: the folder's NUL becomes a backslash, so "C:\d" and {"a.ips"} give "C:\d\a.ips\0".
  // Two names give "C:\d\0a\0b\0\0".
  if (names.size() == 1) list.back() = L'\\';
  for (const std::string& name : names) list += Widen(name) + L'\0';
  if (names.size() > 1) list += L'\0';
  // The size counts every NUL, so a list exactly nMaxFile long still fits.
  if (list.size() > dialog.nMaxFile) return false;
  std::copy(list.begin(), list.end(), dialog.lpstrFile);
  // In both forms the first name starts one past the folder: index 5 for "C:\d".
  dialog.nFileOffset = static_cast<WORD>(Widen(folder).size() + 1);
  dialog.nFilterIndex = static_cast<DWORD>(filterIndex);
  return true;
}

void TypeInto(TEdit& edit, const std::string& text) { SetWindowTextW(HwndOf(edit), Widen(text).c_str()); }

// The centre of the client area, e.g. 12,12 for a 25 x 25 button.
void ClickOn(TSpeedButton& button) {
  RECT client{};
  GetClientRect(HwndOf(button), &client);
  ClickAt(HwndOf(button), client.right / 2, client.bottom / 2);
}

void PressAlt(TForm& form, char letter) {
  const HWND focus = GetFocus();
  // Goes to the focused control only when it lies inside this form; otherwise the form's own
  // window takes it.
  DialogKey(WM_SYSCHAR, static_cast<WPARAM>(letter), focus && IsChild(HwndOf(form), focus) ? focus : HwndOf(form));
}

// SendMessageW returns only after the form's window procedure has handled the close request.
void AskToClose(TForm& form) { SendMessageW(HwndOf(form), WM_CLOSE, 0, 0); }

void DragBy(TForm& form, int dx, int dy) {
  RECT frame{};
  GetWindowRect(HwndOf(form), &frame);
  // Moves the whole frame, keeping its size and stacking, without activating it.
  SetWindowPos(HwndOf(form), nullptr, frame.left + dx, frame.top + dy, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool DropFiles(TEdit& edit, const std::vector<std::string>& paths) {
  const HWND hwnd = HwndOf(edit);
  // A window not registered for dropped files gets no message, and false is returned.
  if (!(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) return false;
  // DROPFILES followed by the wide paths, each null-terminated, and one more null.
  std::wstring list;
  for (const std::string& path : paths) list += Widen(path) + L'\0';
  list += L'\0';
  // GHND memory starts zeroed, so the drop point and non-client flag stay 0.
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // pFiles is the offset of the path list from the start of the structure, which directly follows
  // it.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(drop + 1));
  GlobalUnlock(memory);
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  return true;
}

// Drains the queue without waiting. WM_QUIT is posted again so an outer loop still ends; messages
// the dialog-key handling takes are neither translated nor dispatched.
void HandleEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (HandleDialogKey(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Checks first, so a condition already true returns at once; otherwise events are pumped between
// checks, with false after about 5000 ms.
bool WaitUntil(const std::function<bool()>& done) {
  const ULONGLONG end = GetTickCount64() + 5000;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    HandleEvents();
    Sleep(1);
  }
  return true;
}

void WaitUntilOnScreen(TForm& form) {
  // Visibility is checked at once, not waited for; then one pass handles what is already queued.
  EXPECT_TRUE(IsWindowVisible(HwndOf(form)));
  HandleEvents();
}

// On the heap so its address stays fixed while the counter object moves; that address is the
// subclass id, and its count is the callback's data.
struct PaintCounter::Watch {
  HWND hwnd = nullptr;
  int paints = 0;
};

namespace {

LRESULT CALLBACK CountPaints(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // data holds the address of the Watch's paint count.
  if (message == WM_PAINT) ++*reinterpret_cast<int*>(data);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

PaintCounter::PaintCounter(TControl& control) : watch_(std::make_unique<Watch>()) {
  watch_->hwnd = PaintedWindow(control);
  SetWindowSubclass(watch_->hwnd, CountPaints, reinterpret_cast<UINT_PTR>(watch_.get()),
                    reinterpret_cast<DWORD_PTR>(&watch_->paints));
}

// Removing the subclass here keeps the callback from writing into the freed Watch.
PaintCounter::~PaintCounter() {
  RemoveWindowSubclass(watch_->hwnd, CountPaints, reinterpret_cast<UINT_PTR>(watch_.get()));
}

int PaintCounter::Paints() const { return watch_->paints; }

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  // Zero-filled first, so a failed call yields an empty name; longer names are cut to 255
  // characters.
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::string TextOf(HWND hwnd) {
  wchar_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return Narrow(text);
}

RECT PlaceInParent(HWND hwnd) {
  RECT place{};
  GetWindowRect(hwnd, &place);
  // Both corners, from screen coordinates into the parent's client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

LOGFONTW FontOf(HFONT font) {
  LOGFONTW description{};
  // A null font yields a zeroed description: lfHeight 0, empty face.
  if (font) GetObjectW(font, sizeof(description), &description);
  return description;
}

LOGFONTW WindowFont(HWND hwnd) { return FontOf(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))); }

// COLORREF keeps red in the low byte; e.g. RGB(1, 2, 3) becomes 0x010203.
uint32_t Rgb(COLORREF colour) {
  return static_cast<uint32_t>(GetRValue(colour)) << 16 | static_cast<uint32_t>(GetGValue(colour)) << 8 |
         GetBValue(colour);
}

uint32_t SystemRgb(int index) { return Rgb(GetSysColor(index)); }

Rendering::Rendering(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  width = client.right;
  height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  // A colour no window paints, so that a pixel left unpainted shows.
  HBRUSH marker = CreateSolidBrush(RGB(1, 2, 3));
  // Filled before painting so that any pixel the window's painting skips still shows this colour.
  FillRect(dc, &client, marker);
  DeleteObject(marker);
  // Asks the window to paint its client area into the memory DC; a window that ignores the message
  // leaves only the marker.
  SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // Pending GDI drawing must reach the bits before they are copied.
  GdiFlush();
  const auto* raw = static_cast<const uint32_t*>(bits);
  // Blue first in memory: 0x00RRGGBB read as a 32-bit value.
  pixels_.assign(raw, raw + static_cast<size_t>(width) * static_cast<size_t>(height));
  // The top byte is dropped so that pixels compare equal to 0xRRGGBB values.
  for (uint32_t& pixel : pixels_) pixel &= 0xFFFFFF;
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

int Rendering::Count(uint32_t rgb) const { return Count(rgb, RECT{0, 0, width, height}); }

int Rendering::Count(uint32_t rgb, const RECT& area) const {
  int count = 0;
  // The area is clipped to the bitmap; e.g. RECT{-5, 0, 10, 3} counts x 0..9 and y 0..2, and an
  // empty or inverted area counts 0.
  for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(height, static_cast<int>(area.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(area.left)); x < std::min(width, static_cast<int>(area.right)); ++x) {
      if (At(x, y) == rgb) ++count;
    }
  }
  return count;
}

void ClickAt(HWND hwnd, int x, int y) {
  // Sent straight to the window procedure, not queued: down with MK_LBUTTON held, up with no
  // buttons.
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

bool DialogKey(UINT message, WPARAM key, HWND hwnd) {
  MSG msg{};
  msg.hwnd = hwnd ? hwnd : GetFocus();
  msg.message = message;
  msg.wParam = key;
  // Bit 29 of a WM_SYSCHAR: Alt is held.
  msg.lParam = message == WM_SYSCHAR ? (1 << 29) | 1 : 1;
  return HandleDialogKey(msg);
}
