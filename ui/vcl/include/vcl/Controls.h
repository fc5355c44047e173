// Visual controls: each stands for one window-system control placed at Left,Top
// inside its parent, in pixels of the parent's client area.
#pragma once

#include <memory>
#include <string>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"

// The window-system control under a TControl. Each backend defines it; only
// the backend's sources (and its own tests) look inside.
struct TNativeControl;

class TControl : public TComponent {
 public:
  ~TControl() override;
  TControl* Parent() const { return parent_; }
  TNativeControl& Native() const { return *native_; }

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
  // `native` is a fresh child of the parent's control (or a window for a form).
  TControl(TControl* parent, const std::string& name, std::unique_ptr<TNativeControl> native);

 private:
  TControl* parent_;
  std::unique_ptr<TNativeControl> native_;
};

// The form a control sits on.
TForm* FormOf(TControl* parent);
