// Colours and fonts as the form descriptions name them, and their Qt equivalents.
#pragma once

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>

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

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // pixels
  TFontStyle Style = fsRegular;
  TColor Color = clWindowText;
};

QColor ToQColor(TColor color);

// The font itself where it is installed, else the closest sans-serif at the
// same pixel size.
QFont ToQFont(const TFont& font);
