// Forms (top-level windows, showing, modal showing, throttled painting) and the
// application object (start, message loop, exception box).
#include "Forms.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

#include "Dialogs.h"
#include "Icons.h"
#include "Widgets.h"

TApplication* Application = nullptr;

namespace {

// One frame of a 60 Hz display: painting more often shows nothing more.
constexpr std::chrono::milliseconds kFrameInterval(16);

std::vector<TForm*>& AllForms() {
  static std::vector<TForm*> forms;
  return forms;
}

}  // namespace

void CallHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  // Nothing may escape into Qt's event loop: the exception is reported and the
  // loop goes on.
  try {
    handler(sender);
  } catch (const std::exception& error) {
    if (Application) Application->ShowException(error);
  }
}

TForm::TForm(const std::string& name)
    : TControl(nullptr, name, new FormWidget(this)), window_(static_cast<FormWidget*>(Widget())) {
  AllForms().push_back(this);
  ApplyWindowFlags();
}

TForm::~TForm() {
  auto& forms = AllForms();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  // The window takes the controls' widgets with it; the components themselves
  // go afterwards and touch no widget.
  delete window_;
}

TComponent* TForm::FindComponent(const std::string& name) const {
  for (const auto& component : components_) {
    if (component->Name() == name) return component.get();
  }
  return nullptr;
}

std::string TForm::Caption() const { return window_->windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) { window_->setWindowTitle(QString::fromStdString(caption)); }

void TForm::SetClientSize(int width, int height) {
  window_->setMinimumSize(0, 0);
  window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window_->resize(width, height);
  ApplyWindowFlags();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void TForm::SetPosition(TPosition position) { position_ = position; }

void TForm::SetColor(TColor color) {
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  window_->setPalette(palette);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> controls) {
  const TControl* previous = nullptr;
  firstInTabOrder_ = controls.size() ? *controls.begin() : nullptr;
  for (TControl* control : controls) {
    if (previous) QWidget::setTabOrder(previous->Widget(), control->Widget());
    previous = control;
  }
}

void TForm::ApplyWindowFlags() {
  // A tool window keeps a normal frame: a utility window gets no taskbar entry
  // on Linux desktops, and the main window needs one. Its fixed size and the
  // close button as the only caption button are what matter.
  Qt::WindowFlags flags = borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (borderStyle_ == bsSizeable) flags |= Qt::WindowMinMaxButtonsHint;
  window_->setWindowFlags(flags);
  if (borderStyle_ == bsSizeable) {
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
}

void TForm::Show() {
  if (!shownBefore_ && position_ != poDesigned) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area =
          position_ == poDesktopCenter ? screen->availableVirtualGeometry() : screen->availableGeometry();
      const QSize size = window_->frameGeometry().size();
      window_->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
    }
  }
  if (!shownBefore_ && firstInTabOrder_) firstInTabOrder_->Widget()->setFocus();
  shownBefore_ = true;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void TForm::Hide() { window_->hide(); }

void TForm::Close() {
  if (modal_) modalResult_ = mrCancel;
  Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

int TForm::ShowModal() {
  modal_ = true;
  modalResult_ = mrNone;
  window_->setWindowModality(Qt::ApplicationModal);
  Show();
  ::Modal().RunModalForm(*this);
  window_->setWindowModality(Qt::NonModal);
  modal_ = false;
  return modalResult_;
}

void TForm::Update() {
  if (!paintPending_ || !window_->isVisible()) return;
  if (std::chrono::steady_clock::now() - lastPaint_ < kFrameInterval) return;
  PaintNow();
}

void TForm::PaintPending() {
  for (TForm* form : AllForms()) {
    if (form->paintPending_ && form->window_->isVisible()) form->PaintNow();
  }
}

void TForm::PaintNow() {
  // The controls have asked to be painted; the requests, and the window system's
  // own events (the window being mapped and exposed, without which a window
  // shown during a run would never be drawn), are handled here. The user's input
  // waits until the run is over.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  paintPending_ = false;
  lastPaint_ = std::chrono::steady_clock::now();
}

void TForm::WidgetShown() { CallHandler(OnShow, this); }

void TForm::WidgetCloseRequested() {
  if (borderIcons_ & biSystemMenu) Close();
}

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  while (!forms_.empty()) {
    forms_.back().forget();
    forms_.pop_back();
  }
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  // Hiding the main window during a run must not end the program: only closing
  // the main form does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(AppIcon());
  // The forms are laid out for the classic Windows look: etched group boxes,
  // bevelled panels, sunken edits.
  if (QStyle* classic = QStyleFactory::create("Windows")) QApplication::setStyle(classic);
}

void TApplication::Run() {
  if (TForm* main = MainForm()) main->Show();
  running_ = true;
  QApplication::exec();
  running_ = false;
}

void TApplication::Terminate() {
  if (running_) QCoreApplication::exit(0);
}

void TApplication::ShowException(const std::exception& error) {
  std::string message = error.what();
  // The platform's box ends the message with a full stop unless it has one.
  if (!message.empty() && message.back() > '.') message += '.';
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), QString::fromStdString(message),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  TForm::PaintPending();
  Modal().RunMessageBox(box);
}
