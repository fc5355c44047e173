// The user's part of the window tests on Qt: input sent as Qt events to the
// widgets, the open-file dialog read and answered through QFileDialog, paints
// counted as the widgets get them.
#include <cctype>
#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "QtAccess.h"
#include "UiTestSupport.h"

namespace {

TForm* FormOfWidget(const QWidget* widget) {
  for (int i = 0; Application && i < Application->FormCount(); ++i) {
    if (WidgetOf(*Application->Forms(i)) == widget) return Application->Forms(i);
  }
  return nullptr;
}

}  // namespace

SeenOpenDialog SeenOf(const TNativeOpenDialog& native) {
  const QFileDialog& dialog = native.dialog;
  SeenOpenDialog seen;
  seen.owner = FormOfWidget(dialog.parentWidget());
  const QStringList filters = dialog.nameFilters();
  seen.filters = static_cast<int>(filters.size());
  // With the patterns hidden the dialog names the selected filter by its
  // description, the start of the whole filter.
  const QString selected = dialog.selectedNameFilter();
  for (qsizetype i = 0; i < filters.size(); ++i) {
    if (filters[i] == selected || filters[i].startsWith(selected + " (")) {
      seen.filterIndex = static_cast<int>(i) + 1;
      break;
    }
  }
  // The file given to the dialog, not one it would make of its folder alone.
  const QStringList files = dialog.selectedFiles();
  if (!files.isEmpty() && !QFileInfo(files.first()).isDir()) seen.file = files.first().toStdString();
  seen.several = dialog.fileMode() == QFileDialog::ExistingFiles;
  return seen;
}

bool Choose(TNativeOpenDialog& native, const std::string& path, int filterIndex) {
  QFileDialog& dialog = native.dialog;
  const QStringList filters = dialog.nameFilters();
  if (filterIndex < 1 || filterIndex > filters.size()) return false;
  dialog.selectNameFilter(filters[filterIndex - 1]);
  dialog.selectFile(QString::fromStdString(path));
  return true;
}

bool ChooseSeveral(TNativeOpenDialog& native, const std::string& folder, const std::vector<std::string>& names,
                   int filterIndex) {
  QFileDialog& dialog = native.dialog;
  const QStringList filters = dialog.nameFilters();
  if (dialog.fileMode() != QFileDialog::ExistingFiles || filterIndex < 1 || filterIndex > filters.size()) return false;
  dialog.selectNameFilter(filters[filterIndex - 1]);
  dialog.setDirectory(QString::fromStdString(folder));
  // As the dialog's name field shows several files selected: each in quotes.
  // Picked in the dialog's list the selection has no length limit, which its
  // name field, a line edit, has: the field is lifted to stand for the list.
  QString selection;
  for (const std::string& name : names) selection += (selection.isEmpty() ? "\"" : " \"") + QString::fromStdString(name) + "\"";
  for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) edit->setMaxLength(std::numeric_limits<int>::max());
  dialog.selectFile(selection);
  return true;
}

void TypeInto(TEdit& edit, const std::string& text) {
  static_cast<QLineEdit*>(WidgetOf(edit))->setText(QString::fromStdString(text));
}

void ClickOn(TSpeedButton& button) { QTest::mouseClick(WidgetOf(button), Qt::LeftButton); }

void PressAlt(TForm& form, char letter) {
  QWidget* window = WidgetOf(form);
  QApplication::setActiveWindow(window);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  QTest::keyClick(window, static_cast<Qt::Key>(Qt::Key_A + (upper - 'A')), Qt::AltModifier);
}

void AskToClose(TForm& form) { WidgetOf(form)->close(); }

void DragBy(TForm& form, int dx, int dy) {
  QWidget* window = WidgetOf(form);
  window->move(window->pos() + QPoint(dx, dy));
}

bool DropFiles(TEdit& edit, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
  data.setUrls(urls);
  QWidget* widget = WidgetOf(edit);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &drop);
  return true;
}

void HandleEvents() { QCoreApplication::processEvents(); }

bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

void WaitUntilOnScreen(TForm& form) { EXPECT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(form))); }

struct PaintCounter::Watch : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

PaintCounter::PaintCounter(TControl& control) : watch_(std::make_unique<Watch>()) {
  WidgetOf(control)->installEventFilter(watch_.get());
}

PaintCounter::~PaintCounter() = default;

int PaintCounter::Paints() const { return watch_->paints; }
