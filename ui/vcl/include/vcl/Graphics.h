// Colours, fonts and pictures as the form descriptions name them. Each backend
// turns them into its toolkit's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 0x00BBGGRR as the platform writes colours; values with the top bit set name a
// system colour.
enum TColor : uint32_t {
  clBlack = 0x000000,
  clGreen = 0x008000,
  clSilver = 0xC0C0C0,
  clRed = 0x0000FF,
  clBlue = 0xFF0000,
  clWhite = 0xFFFFFF,
  clBtnFace = 0x8000000F,
  clWindowText = 0x80000008,
};

enum TFontStyle { fsRegular, fsBold };

// Where the named face is not installed the backend takes the closest
// sans-serif at the same pixel size.
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // pixels
  TFontStyle Style = fsRegular;
  TColor Color = clWindowText;
};

// A picture in memory: Width x Height pixels, row by row from the top left, each
// 0xAARRGGBB; alpha 0 is a clear pixel.
struct TBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;

  uint32_t Pixel(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
};
