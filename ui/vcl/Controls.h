// Visual controls: each wraps one Qt widget placed at Left,Top inside its parent,
// in pixels of the parent's client area.
#pragma once

#include <string>

#include "Classes.h"
#include "Graphics.h"

class QWidget;

class TControl : public TComponent {
 public:
  TControl* Parent() const { return parent_; }
  QWidget* Widget() const { return widget_; }

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int left);
  void SetTop(int top);
  bool Visible() const;

  // The control's own font (its parent's until set).
  void SetFont(const TFont& font);

 protected:
  // `widget` is a fresh child of the parent's widget (or a window for a form).
  TControl(TControl* parent, const std::string& name, QWidget* widget);

 private:
  TControl* parent_;
  QWidget* widget_;
};

// The form a control sits on.
TForm* FormOf(TControl* parent);
