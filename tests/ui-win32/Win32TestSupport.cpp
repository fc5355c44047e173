// The recording modal runner, the windows fixture and the read-backs through
// the Win32 API.
#include "Win32TestSupport.h"

#include <algorithm>

#include "Varnel.h"

void RecordingRunner::RunMessageBox(TNativeMessageBox& native) {
  // Only the icon and button bits are kept; nothing is displayed, and the call returns at once as
  // if the box were closed.
  ShownBox shown{native.owner, Narrow(native.text), Narrow(native.caption), native.style & MB_ICONMASK,
                 native.style & MB_TYPEMASK};
  boxes.push_back(shown);
  if (onBox) onBox(shown);
}

bool RecordingRunner::RunOpenDialog(TNativeOpenDialog& native) {
  const OPENFILENAMEW& dialog = native.dialog;
  SeenOpenDialog seen{dialog.hwndOwner, {}, dialog.lpstrFile ? dialog.lpstrFile : L"", dialog.nFilterIndex};
  // The list ends at the first empty string.
  for (const wchar_t* at = dialog.lpstrFilter; at && *at; at += wcslen(at) + 1) {
    seen.filter.append(at, wcslen(at) + 1);
  }
  if (dialog.lpstrFilter) seen.filter.push_back(L'\0');
  openDialogs.push_back(seen);
  // The hook writes its answer into native.dialog itself; false stands for a cancelled dialog.
  return onOpenDialog ? onOpenDialog(native.dialog) : false;
}

void RecordingRunner::RunModalForm(TForm& form) {
  ++modalForms;
  if (onModalForm) {
    onModalForm(form);
  } else {
    form.Close();
  }
}

bool Choose(OPENFILENAMEW& dialog, const std::string& path, DWORD filterIndex) {
  const std::wstring wide = Widen(path);
  // nMaxFile counts the terminator, so a 259-character path needs 260; when it doesn't fit, the
  // dialog is left untouched and false reads as cancel.
  if (wide.size() + 1 > dialog.nMaxFile) return false;
  std::copy(wide.begin(), wide.end(), dialog.lpstrFile);
  dialog.lpstrFile[wide.size()] = L'\0';
  dialog.nFilterIndex = filterIndex;
  return true;
}

void WindowsTest::SetUp() {
  CreateVarnelWindows();
  // The runner is installed before the main window shows, so a modal call made while showing is
  // recorded; TearDown removes it before the fixture that owns it goes away.
  SetModalRunner(&runner);
  Form1->Show();
}

void WindowsTest::TearDown() { SetModalRunner(nullptr); }

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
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
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

LOGFONTW FontOf(HFONT font) {
  LOGFONTW description{};
  if (font) GetObjectW(font, sizeof(description), &description);
  return description;
}

LOGFONTW WindowFont(HWND hwnd) { return FontOf(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))); }

uint32_t Rgb(COLORREF colour) {
  // COLORREF keeps red in the low byte; this moves it high, so RGB(1, 2, 3) becomes 0x010203.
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
  FillRect(dc, &client, marker);
  DeleteObject(marker);
  SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // Makes sure batched GDI drawing has reached the bitmap before its memory is read.
  GdiFlush();
  const auto* raw = static_cast<const uint32_t*>(bits);
  // Blue first in memory: 0x00RRGGBB read as a 32-bit value.
  pixels_.assign(raw, raw + static_cast<size_t>(width) * static_cast<size_t>(height));
  // The top byte of each 32-bit pixel carries no colour and is cleared, so comparisons with Rgb
  // values hold.
  for (uint32_t& pixel : pixels_) pixel &= 0xFFFFFF;
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

int Rendering::Count(uint32_t rgb) const { return Count(rgb, RECT{0, 0, width, height}); }

int Rendering::Count(uint32_t rgb, const RECT& area) const {
  int count = 0;
  // The area is clipped to the bitmap, with right and bottom exclusive: RECT{-5, 0, 10, 4} on an
  // 8-wide rendering counts x 0 to 7 and y 0 to 3.
  for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(height, static_cast<int>(area.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(area.left)); x < std::min(width, static_cast<int>(area.right)); ++x) {
      if (At(x, y) == rgb) ++count;
    }
  }
  return count;
}

void ClickAt(HWND hwnd, int x, int y) {
  // Sent straight to the window, with no hit test or queue; the button-down carries MK_LBUTTON and
  // the button-up no keys.
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

bool DialogKey(UINT message, WPARAM key, HWND hwnd) {
  MSG msg{};
  // With no window given, the key goes to the focused one, as the loop would deliver it; the
  // lParam below has a repeat count of 1 in its low word.
  msg.hwnd = hwnd ? hwnd : GetFocus();
  msg.message = message;
  msg.wParam = key;
  // Bit 29 of a WM_SYSCHAR: Alt is held.
  msg.lParam = message == WM_SYSCHAR ? (1 << 29) | 1 : 1;
  return HandleDialogKey(msg);
}
