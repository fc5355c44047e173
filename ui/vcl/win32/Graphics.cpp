// Texts, colours, fonts and pictures in Win32's terms.
#include <map>
#include <tuple>

#include "Win32Access.h"

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::string WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

namespace {

int ChosenDpi = 0;

int ScreenDpi() {
  static const int dpi = [] {
    if (ChosenDpi > 0) return ChosenDpi;
    HDC screen = GetDC(nullptr);
    const int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

}  // namespace

void ScaleForDpi(int dpi) { ChosenDpi = dpi; }

int Scale(int pixels) { return MulDiv(pixels, ScreenDpi(), 96); }

int Unscale(int pixels) { return MulDiv(pixels, 96, ScreenDpi()); }

COLORREF ToColorRef(TColor color) {
  switch (color) {
    case clBtnFace: return GetSysColor(COLOR_BTNFACE);
    case clWindowText: return GetSysColor(COLOR_WINDOWTEXT);
    default: return static_cast<COLORREF>(color & 0xFFFFFF);
  }
}

namespace {

HFONT MakeFont(const std::wstring& face, int height, TFontStyle style) {
  LOGFONTW description{};
  // Negative: the height of the characters themselves, not of the cell.
  description.lfHeight = -height;
  description.lfWeight = style == fsBold ? FW_BOLD : FW_NORMAL;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = OUT_DEFAULT_PRECIS;
  description.lfQuality = DEFAULT_QUALITY;
  description.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  lstrcpynW(description.lfFaceName, face.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&description);
}

// What the font mapper made of a font: the face it took and whether that
// face scales (an outline font).
struct MappedFont {
  std::wstring face;
  bool scalable = false;
};

MappedFont Mapped(HFONT font) {
  MappedFont mapped;
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(screen, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  mapped.face = face;
  // Set for outline fonts only; a TrueType file may hold bitmaps alone.
  mapped.scalable = metrics.tmPitchAndFamily & TMPF_VECTOR;
  return mapped;
}

}  // namespace

HFONT FontHandle(const TFont& font) {
  static std::map<std::tuple<std::string, int, int>, HFONT> cache;
  const auto key = std::make_tuple(font.Name, font.Height, static_cast<int>(font.Style));
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  const int height = Scale(font.Height);
  HFONT handle = MakeFont(Widen(font.Name), height, font.Style);
  // A bitmap face ("MS Sans Serif") has a few sizes drawn for 96 dpi; on a
  // denser screen the mapper takes the nearest, which leaves text smaller than
  // the layout around it (16 pixels for 22 at 192 dpi). There the face's
  // scalable successor draws it, else the scalable sans serif at hand.
  if (ScreenDpi() != 96 && !Mapped(handle).scalable) {
    for (const wchar_t* standIn : {L"Microsoft Sans Serif", L"Tahoma", L"Arial"}) {
      HFONT scalable = MakeFont(standIn, height, font.Style);
      const MappedFont mapped = Mapped(scalable);
      if (mapped.scalable && lstrcmpiW(mapped.face.c_str(), standIn) == 0) {
        DeleteObject(handle);
        handle = scalable;
        break;
      }
      DeleteObject(scalable);
    }
  }
  cache.emplace(key, handle);
  return handle;
}

namespace {

// A top-down 32-bit DIB section holding the picture's pixels as they are.
HBITMAP ColourBitmap(const TBitmap& bitmap) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = bitmap.Width;
  info.bmiHeader.biHeight = -bitmap.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP handle = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (handle && bits) {
    // 0xAARRGGBB is the DIB's own byte order, blue first.
    auto* out = static_cast<uint32_t*>(bits);
    for (size_t i = 0; i < bitmap.Pixels.size(); ++i) out[i] = bitmap.Pixels[i];
  }
  return handle;
}

}  // namespace

HICON IconFromBitmap(const TBitmap& bitmap) {
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = ColourBitmap(bitmap);
  // The mask is ignored for a 32-bit colour bitmap with alpha, but must exist.
  info.hbmMask = CreateBitmap(bitmap.Width, bitmap.Height, 1, 1, nullptr);
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return icon;
}

void DrawBitmap(HDC dc, int x, int y, const TBitmap& bitmap) {
  // The pictures are small (23 x 23) and have hard edges: a pixel is drawn or
  // clear. Each becomes a block of the layer's scale, as the layout around it
  // grows (2 x 2 at 192 dpi), so that the edges stay hard.
  HGDIOBJ previous = SelectObject(dc, GetStockObject(DC_BRUSH));
  for (int row = 0; row < bitmap.Height; ++row) {
    for (int column = 0; column < bitmap.Width; ++column) {
      const uint32_t pixel = bitmap.Pixel(column, row);
      if ((pixel >> 24) == 0) continue;
      SetDCBrushColor(dc, RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF));
      const RECT block{x + Scale(column), y + Scale(row), x + Scale(column + 1), y + Scale(row + 1)};
      FillRect(dc, &block, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
  }
  SelectObject(dc, previous);
}
