// Colours, fonts and pictures in Qt's terms, with the fallbacks for absent Windows faces.
#include <QApplication>
#include <QPalette>
#include <QStringList>

#include "QtAccess.h"

QColor ToQColor(TColor color) {
  switch (color) {
    case clBtnFace: return QApplication::palette().color(QPalette::Window);
    case clWindowText: return QApplication::palette().color(QPalette::WindowText);
    default:
      return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  }
}

QFont ToQFont(const TFont& font) {
  // The Windows faces are seldom installed elsewhere. Arial's metric-compatible
  // stand-ins come next. MS Sans Serif, a bitmap face, has none: the condensed
  // DejaVu face is as narrow as the captions laid out for it need and, like it,
  // 13 pixels a line at 11; Liberation Sans would be a pixel shorter. The plain
  // DejaVu face is wider and clips them.
  QStringList families{QString::fromStdString(font.Name)};
  if (font.Name == "MS Sans Serif") families << "Microsoft Sans Serif" << "Tahoma" << "DejaVu Sans Condensed";
  families << "Liberation Sans" << "Arimo" << "DejaVu Sans Condensed" << "DejaVu Sans";
  QFont result;
  result.setFamilies(families);
  result.setStyleHint(QFont::SansSerif);
  result.setPixelSize(font.Height);
  result.setBold(font.Style == fsBold);
  return result;
}

QImage ToQImage(const TBitmap& bitmap) {
  QImage image(bitmap.Width, bitmap.Height, QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.Height; ++y) {
    for (int x = 0; x < bitmap.Width; ++x) image.setPixel(x, y, bitmap.Pixel(x, y));
  }
  return image;
}

TBitmap FromQImage(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  TBitmap bitmap{argb.width(), argb.height(), {}};
  bitmap.Pixels.reserve(static_cast<size_t>(argb.width() * argb.height()));
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) bitmap.Pixels.push_back(argb.pixel(x, y));
  }
  return bitmap;
}
