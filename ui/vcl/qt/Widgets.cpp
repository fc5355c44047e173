// The layer's own Qt widgets: form window, caption painter, file-drop edit.
#include "Widgets.h"

#include <utility>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QShowEvent>
#include <QUrl>

#include "vcl/Forms.h"

// A top-level window: its null parent makes it one. It fills its background so the Window colour
// that TForm::SetColor sets is painted.
FormWidget::FormWidget(TForm* form) : QWidget(nullptr), form_(form) {
  setAutoFillBackground(true);
}

void FormWidget::showEvent(QShowEvent* event) {
  // A window coming back from being minimised is no new showing of the form.
  if (!event->spontaneous()) form_->WindowShown();
  QWidget::showEvent(event);
}

void FormWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Emitted after Qt's own handling, and only when the program hides the window.
  if (!event->spontaneous()) emit hidden();
}

void FormWidget::closeEvent(QCloseEvent* event) {
  // The form decides: it may have no close button at all.
  event->ignore();
  // The event is ignored, so the window stays open unless the form itself hides it.
  form_->WindowCloseRequested();
}

void FormWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!whenFirstPainted) return;
  // The callback is moved out and queued, so it runs from the event loop after this paint ends.
  // Clearing it makes it run once. A moved-from std::function is not guaranteed to be empty, so it
  // is reset explicitly.
  QMetaObject::invokeMethod(this, std::move(whenFirstPainted), Qt::QueuedConnection);
  whenFirstPainted = nullptr;
}

void FormWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only fixed windows are handled, and only for a state change that left them minimised,
  // maximised or full screen.
  if (event->type() != QEvent::WindowStateChange || !fixedState_) return;
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  // Queued: the window system is still in the middle of the change.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The window may have been hidden before the queued call runs; then it stays hidden.
        if (!isVisible()) return;
        setWindowState(Qt::WindowNoState);
        show();
        raise();
      },
      Qt::QueuedConnection);
}

// caption_ is a reference, so the string it refers to must outlive this widget.
CaptionWidget::CaptionWidget(QWidget* parent, const std::string& caption, Qt::Alignment alignment)
    : QFrame(parent), caption_(caption), alignment_(alignment) {}

void CaptionWidget::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

// For example, a caption 40 pixels wide, with a 13-pixel line and a frame width of 1, gives 42 by
// 15.
QSize CaptionWidget::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  const int frame = 2 * frameWidth();
  return QSize(metrics.horizontalAdvance(QString::fromStdString(caption_)) + frame, metrics.height() + frame);
}

void CaptionWidget::captionChanged() {
  // Requests are coalesced: any number of changes before the next paint cause a single update().
  // paintEvent clears the flag.
  if (paintRequested_) return;
  paintRequested_ = true;
  update();
}

void CaptionWidget::paintEvent(QPaintEvent*) {
  paintRequested_ = false;
  QPainter painter(this);
  drawFrame(&painter);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(contentsRect(), static_cast<int>(alignment_) | Qt::TextSingleLine,
                   QString::fromStdString(caption_));
}

namespace {

// The local files among the dropped items, in their order; none when there is none.
std::vector<std::string> DroppedFiles(const QMimeData* data) {
  // Files that are not local are skipped. A drop of one local file and one web link yields a
  // single path.
  std::vector<std::string> files;
  if (!data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace

FileDropEdit::FileDropEdit(QWidget* parent, std::function<void(const std::vector<std::string>&)> dropped)
    : QLineEdit(parent), dropped_(std::move(dropped)) {
  setAcceptDrops(true);
}

void FileDropEdit::dragEnterEvent(QDragEnterEvent* event) {
  // The drag is accepted only when it carries at least one local file. Other drags, such as text,
  // go to QLineEdit's own handling.
  if (DroppedFiles(event->mimeData()).empty()) {
    QLineEdit::dragEnterEvent(event);
    return;
  }
  event->acceptProposedAction();
}

void FileDropEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppedFiles(event->mimeData()).empty()) {
    QLineEdit::dragMoveEvent(event);
    return;
  }
  event->acceptProposedAction();
}

void FileDropEdit::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = DroppedFiles(event->mimeData());
  if (files.empty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  // The edit's text is left as it is; the control receives the paths.
  event->acceptProposedAction();
  dropped_(files);
}
