// Forms and the application object. A form is a top-level window whose size is
// its client area; it owns the components made on it. The application object
// creates the forms, runs the message loop and reports exceptions.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"

enum TFormBorderStyle { bsSizeable, bsDialog, bsToolWindow };

enum TBorderIcon : unsigned { biSystemMenu = 1 };
using TBorderIcons = unsigned;

enum TPosition { poDesigned, poScreenCenter, poDesktopCenter };

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TForm : public TControl {
 public:
  TForm(const std::string& name);
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }

  // Makes a component on this form; `parent` is the form or a control on it.
  template <class T>
  T* Add(TControl* parent, const std::string& name) {
    auto component = std::make_unique<T>(parent, name);
    T* made = component.get();
    components_.push_back(std::move(component));
    return made;
  }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_[static_cast<size_t>(index)].get(); }
  TComponent* FindComponent(const std::string& name) const;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetClientSize(int width, int height);
  void SetBorderStyle(TFormBorderStyle style);
  void SetBorderIcons(TBorderIcons icons);
  void SetPosition(TPosition position);
  void SetColor(TColor color);
  // The focusable controls in tab order; the first one has the focus when the
  // form is first shown.
  void SetTabOrder(std::initializer_list<TControl*> controls);

  // Top and Left of a form are the screen position of its outer frame.

  void Show();
  void Hide();
  // Hides the form; ends a modal showing; closing the main form ends the program.
  void Close();
  // Shows the form and returns once it is closed; other windows take no input
  // meanwhile.
  int ShowModal();
  bool Modal() const { return modal_; }

  // Paints the form's current texts on screen now, even while no events are
  // handled. A paint less than one display frame after the previous one is left
  // pending; PaintPending() makes up for it.
  void Update();
  // Paints every form that still has changes waiting to be painted.
  static void PaintPending();
  // Called by controls whose texts changed and asked to be painted: the next
  // Update has something to do.
  void Invalidate() { paintPending_ = true; }

  TNotifyEvent OnShow;

  // Called by the backend's window: it was shown by the program (not restored
  // by the user), or the user asked to close it.
  void WindowShown();
  void WindowCloseRequested();

 private:
  // Every form made and not yet destroyed; the backends add and remove them.
  static std::vector<TForm*>& AllForms();
  // Paints now and starts the next display frame's wait.
  void PaintNow();
  // The backend's part of painting now: the controls' paint requests and the
  // window system's own events handled, never the user's input.
  void PaintWindow();
  // The backend's: true once after each showing, when the window is to be
  // drawn whatever was painted a moment ago (waiting until the window system
  // has put it on screen, where that takes time).
  bool TakeFirstDraw();
  void ApplyWindowFlags();

  TControl* firstInTabOrder_ = nullptr;
  std::vector<std::unique_ptr<TComponent>> components_;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu;
  TPosition position_ = poDesigned;
  bool shownBefore_ = false;
  bool modal_ = false;
  int modalResult_ = mrNone;
  bool paintPending_ = false;
  std::chrono::steady_clock::time_point lastPaint_{};
};

class TApplication : public TObject {
 public:
  // The new object becomes `Application`; there is one at a time.
  TApplication();
  // Destroys the forms, the newest first.
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  // The program's icon, for every window and box: the same picture at each
  // size the window system may ask for.
  void SetIcon(const std::vector<TBitmap>& sizes);

  // Creates a form and stores it in `reference`; the first one made is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    forms_.push_back({std::move(form), [&reference] { reference = nullptr; }});
  }
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().form.get(); }
  int FormCount() const { return static_cast<int>(forms_.size()); }
  TForm* Forms(int index) const { return forms_[static_cast<size_t>(index)].form.get(); }

  // Shows the main form and handles events until it is closed.
  void Run();
  void Terminate();
  // The standard error box with the exception's message.
  void ShowException(const std::exception& error);

 private:
  struct OwnedForm {
    std::unique_ptr<TForm> form;
    std::function<void()> forget;
  };
  std::vector<OwnedForm> forms_;
  std::string title_;
  bool running_ = false;
};

extern TApplication* Application;
