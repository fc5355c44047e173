// Forms as Qt top-level windows (frame, showing, modal showing, painting now)
// and the application object over QApplication (message loop, exception box).
#include "vcl/Forms.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include "QtAccess.h"
#include "Widgets.h"
#include "vcl/Dialogs.h"

namespace {

FormWidget* WindowOf(const TForm& form) { return static_cast<FormWidget*>(WidgetOf(form)); }

// What the window manager adds around a window (caption bar, borders), learnt
// from the first window it framed; none before that.
QMargins FrameMargins;

// Places the whole frame, caption bar included, in the middle of the desktop
// (all screens) or of the primary screen, as the platform centres its windows.
void MoveToCentre(QWidget* window, bool desktop) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = desktop ? screen->availableVirtualGeometry() : screen->availableGeometry();
  const QSize frame = window->size().grownBy(FrameMargins);
  // move() places the frame's top-left corner.
  window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

bool Drawn(QWidget* window) { return window->windowHandle() && window->windowHandle()->isExposed(); }

// Handles the window system's events (not the user's) until `window` is on
// screen, for at most two seconds: a window manager that never maps it must not
// hang the program.
void WaitUntilDrawn(FormWidget* window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!Drawn(window) && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!Drawn(window)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  window->repaint();
  window->awaitingFirstDraw = false;
}

// Learns the margins of the frame around a window that is on screen. True when
// they differ from what was assumed so far.
bool LearnFrame(FormWidget* window) {
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  if (margins == FrameMargins) return false;
  FrameMargins = margins;
  return true;
}

}  // namespace

namespace {

// Qt takes a window's frame as it is now, and a hidden window has none: its
// client area would be read, and placed, where the frame should be, one caption
// bar too high. The client area is used instead, inside the frame the window
// has, or else the one the window manager gives.
QPoint FrameOffset(const QWidget* window) {
  if (!window->isVisible()) return QPoint(FrameMargins.left(), FrameMargins.top());
  return window->geometry().topLeft() - window->frameGeometry().topLeft();
}

}  // namespace

QPoint FramePosition(const QWidget* window) { return window->geometry().topLeft() - FrameOffset(window); }

void MoveFrameTo(QWidget* window, int left, int top) {
  window->setGeometry(QRect(QPoint(left, top) + FrameOffset(window), window->size()));
}

TForm::TForm(const std::string& name)
    : TControl(nullptr, name, NativeFor(new FormWidget(this))) {
  AllForms().push_back(this);
  ApplyWindowFlags();
}

TForm::~TForm() {
  auto& forms = AllForms();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  // The window takes the controls' widgets with it; the components themselves
  // go afterwards and touch no widget.
  delete WindowOf(*this);
}

std::string TForm::Caption() const { return WindowOf(*this)->windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) { WindowOf(*this)->setWindowTitle(QString::fromStdString(caption)); }

void TForm::SetClientSize(int width, int height) {
  WindowOf(*this)->setMinimumSize(0, 0);
  WindowOf(*this)->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  WindowOf(*this)->resize(width, height);
  ApplyWindowFlags();
}

void TForm::SetColor(TColor color) {
  QPalette palette = WindowOf(*this)->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  WindowOf(*this)->setPalette(palette);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> controls) {
  const TControl* previous = nullptr;
  firstInTabOrder_ = controls.size() ? *controls.begin() : nullptr;
  for (TControl* control : controls) {
    if (previous) QWidget::setTabOrder(WidgetOf(*previous), WidgetOf(*control));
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
  WindowOf(*this)->setWindowFlags(flags);
  WindowOf(*this)->setFixedState(borderStyle_ != bsSizeable);
  if (borderStyle_ == bsSizeable) {
    WindowOf(*this)->setMinimumSize(0, 0);
    WindowOf(*this)->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    WindowOf(*this)->setFixedSize(WindowOf(*this)->size());
  }
}

void TForm::Show() {
  FormWidget* window = WindowOf(*this);
  const bool centre = !shownBefore_ && position_ != poDesigned;
  if (centre) MoveToCentre(window, position_ == poDesktopCenter);
  if (!shownBefore_ && firstInTabOrder_) WidgetOf(*firstInTabOrder_)->setFocus();
  shownBefore_ = true;
  // A window the user minimised comes back as it was, not as an icon.
  window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  window->awaitingFirstDraw = true;
  // The frame's size is only known once the window manager has framed the
  // window; where it differs from the guess, the place is put right as soon as
  // the window is first drawn.
  if (centre) {
    const bool desktop = position_ == poDesktopCenter;
    window->whenFirstPainted = [window, desktop] {
      if (LearnFrame(window)) MoveToCentre(window, desktop);
    };
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void TForm::Hide() { WindowOf(*this)->hide(); }

int TForm::ShowModal() {
  modal_ = true;
  modalResult_ = mrNone;
  WindowOf(*this)->setWindowModality(Qt::ApplicationModal);
  Show();
  ::Modal().RunModalForm(*this);
  WindowOf(*this)->setWindowModality(Qt::NonModal);
  modal_ = false;
  return modalResult_;
}

bool TForm::TakeFirstDraw() {
  // Just shown: the window system has not drawn it yet; until it has, the
  // window would stay black (or missing) while the run holds the thread.
  if (!WindowOf(*this)->awaitingFirstDraw) return false;
  WaitUntilDrawn(WindowOf(*this));
  return true;
}

void TForm::PaintWindow() {
  // The controls have asked to be painted; the requests, and the window system's
  // own events (the window being mapped and exposed, without which a window
  // shown during a run would never be drawn), are handled here. The user's input
  // waits until the run is over.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TApplication::Initialize() {
  // Hiding the main window during a run must not end the program: only closing
  // the main form does.
  QApplication::setQuitOnLastWindowClosed(false);
  // The forms are laid out for the classic Windows look: etched group boxes,
  // bevelled panels, sunken edits.
  if (QStyle* classic = QStyleFactory::create("Windows")) QApplication::setStyle(classic);
  // Their face is light by design: the blue and red captions are chosen for it.
  // A dark desktop palette would put them on dark grey (blue at about 1.7:1), so
  // there the style's own light palette is taken instead.
  const QPalette system = QApplication::palette();
  if (system.color(QPalette::Window).lightness() < system.color(QPalette::WindowText).lightness()) {
    QApplication::setPalette(QApplication::style()->standardPalette());
  }
}

void TApplication::SetIcon(const std::vector<TBitmap>& sizes) {
  QIcon icon;
  for (const TBitmap& size : sizes) icon.addPixmap(QPixmap::fromImage(ToQImage(size)));
  QApplication::setWindowIcon(icon);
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
                  QMessageBox::Ok, DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  TForm::PaintPending();
  TNativeMessageBox native{box};
  Modal().RunMessageBox(native);
}
