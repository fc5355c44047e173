// Colour and font conversion to Qt, with the fallbacks for absent Windows faces.
#include "Graphics.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>

QColor ToQColor(TColor color) {
  switch (color) {
    case clBtnFace: return QApplication::palette().color(QPalette::Window);
    case clWindowText: return QApplication::palette().color(QPalette::WindowText);
    default:
      return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  }
}

QFont ToQFont(const TFont& font) {
  // The Windows faces are seldom installed elsewhere. Their metric-compatible
  // stand-ins come next; the condensed DejaVu face is narrow enough for captions
  // laid out for MS Sans Serif, the plain one is wider and clips them.
  QStringList families{QString::fromStdString(font.Name)};
  if (font.Name == "MS Sans Serif") families << "Microsoft Sans Serif" << "Tahoma";
  families << "Liberation Sans" << "Arimo" << "DejaVu Sans Condensed" << "DejaVu Sans";
  QFont result;
  result.setFamilies(families);
  result.setStyleHint(QFont::SansSerif);
  result.setPixelSize(font.Height);
  result.setBold(font.Style == fsBold);
  return result;
}
