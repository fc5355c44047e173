// The recording modal runner, the windows fixture and the paint counter.
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

#include "Varnel.h"

void RecordingRunner::RunMessageBox(TNativeMessageBox& native) {
  const QMessageBox& box = native.box;
  ShownBox shown{box.text().toStdString(), box.windowTitle().toStdString(), box.icon(), {}};
  for (QAbstractButton* button : box.buttons()) shown.buttons.push_back(button->text().toStdString());
  boxes.push_back(shown);
  if (onBox) onBox(shown);
}

bool RecordingRunner::RunOpenDialog(TNativeOpenDialog& native) {
  ++openDialogs;
  return onOpenDialog ? onOpenDialog(native.dialog) : false;
}

void RecordingRunner::RunModalForm(TForm& form) {
  ++modalForms;
  if (onModalForm) {
    onModalForm(form);
  } else {
    form.Close();
  }
}

void WindowsTest::SetUp() {
  CreateVarnelWindows();
  SetModalRunner(&runner);
  Form1->Show();
}

void WindowsTest::TearDown() { SetModalRunner(nullptr); }

PaintCounter::PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

bool PaintCounter::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint) ++paints;
  return false;
}
