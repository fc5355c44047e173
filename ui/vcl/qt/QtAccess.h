// The Qt side of the window layer, for Qt-side code and its tests only: what the
// layer's native handles hold, the widget under a control, and the conversion of
// the layer's colours, fonts and pictures to Qt's.
#pragma once

#include <QColor>
#include <QFileDialog>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QWidget>

#include "vcl/Controls.h"
#include "vcl/Dialogs.h"
#include "vcl/Graphics.h"

struct TNativeControl {
  QWidget* widget;
};

struct TNativeMessageBox {
  QMessageBox& box;
};

struct TNativeOpenDialog {
  QFileDialog& dialog;
};

// The widget of DialogOwner(), the parent of boxes and dialogs; null when none shows.
QWidget* DialogParent();

inline QWidget* WidgetOf(const TControl& control) { return control.Native().widget; }

// What a control is made with: its fresh widget.
inline std::unique_ptr<TNativeControl> NativeFor(QWidget* widget) {
  return std::make_unique<TNativeControl>(TNativeControl{widget});
}

QColor ToQColor(TColor color);

// The font itself where it is installed, else the closest sans-serif at the
// same pixel size.
QFont ToQFont(const TFont& font);

QImage ToQImage(const TBitmap& bitmap);

// Where a window's whole frame, caption bar included, is on the screen, and
// putting it there; shown or hidden.
QPoint FramePosition(const QWidget* window);
void MoveFrameTo(QWidget* window, int left, int top);
TBitmap FromQImage(const QImage& image);
