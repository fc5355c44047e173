// The application icon and the folder picture, drawn with hard edges in a few
// fixed colours, with Qt's painter into images handed out as the layer's bitmaps.
#include "Icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include "QtAccess.h"

namespace {

// The 16-colour palette's entries the icon uses.
const QColor kWhite(255, 255, 255);
const QColor kGray(128, 128, 128);
const QColor kGreen(0, 128, 0);
const QColor kBlack(0, 0, 0);

QImage DrawAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Hard edges: a 16-colour icon has no in-between shades.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.scale(size / 32.0, size / 32.0);

  // The green square: grey outline, white frame, rounded corners.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kGray);
  painter.drawRoundedRect(QRectF(0, 0, 32, 32), 7, 7);
  painter.setBrush(kWhite);
  painter.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
  painter.setBrush(kGreen);
  painter.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);

  // Spanner from the bottom left to an open head at the top right.
  painter.save();
  painter.translate(16, 16);
  painter.rotate(-45);
  painter.setBrush(kWhite);
  painter.drawRect(QRectF(-11, -2, 16, 4));
  painter.drawEllipse(QPointF(7, 0), 5, 5);
  painter.setBrush(kGreen);
  painter.drawRect(QRectF(7, -2, 6, 4));
  painter.restore();

  // Screwdriver from its tip at the top left to its handle at the bottom right.
  painter.save();
  painter.translate(16, 16);
  painter.rotate(45);
  painter.setBrush(kWhite);
  painter.drawRect(QRectF(-11, -1, 11, 2));
  painter.setBrush(kWhite);
  painter.drawRoundedRect(QRectF(0, -3, 12, 6), 2, 2);
  painter.setBrush(kGray);
  painter.drawRect(QRectF(-1, -2, 1, 4));
  painter.restore();

  painter.end();
  return image;
}

QImage DrawFolder() {
  const QColor ground(128, 128, 96);
  const QColor outline(64, 48, 0);
  const QColor back(200, 160, 0);
  const QColor front(255, 224, 72);
  const QColor arrow(0, 0, 128);

  QImage image(23, 23, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);

  // Back of the folder with its tab.
  painter.setPen(outline);
  painter.setBrush(back);
  painter.drawPolygon(QPolygon({{2, 9}, {6, 9}, {7, 8}, {11, 8}, {12, 9}, {15, 9}, {15, 19}, {2, 19}}));
  // The front, tipped open towards the viewer.
  painter.setBrush(front);
  painter.drawPolygon(QPolygon({{2, 19}, {5, 12}, {20, 12}, {17, 19}}));

  // Curved arrow over the folder, pointing into it from above.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(arrow, 2));
  QPainterPath curve;
  curve.moveTo(9, 7);
  curve.cubicTo(9, 1, 17, 1, 17, 6);
  painter.drawPath(curve);
  painter.setPen(Qt::NoPen);
  painter.setBrush(arrow);
  painter.drawPolygon(QPolygon({{14, 6}, {21, 6}, {17, 10}}));
  painter.end();
  return image;
}

}  // namespace

TBitmap AppIconImage(int size) { return FromQImage(DrawAppIcon(size)); }

TBitmap FolderImage() { return FromQImage(DrawFolder()); }
