// Message boxes, the open-file dialog and the modal runner that shows them.
#include "vcl/Dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "OpenFilters.h"
#include "QtAccess.h"
#include "Widgets.h"
#include "vcl/Forms.h"

namespace {

ModalRunner DefaultRunner;
ModalRunner* CurrentRunner = &DefaultRunner;

}  // namespace

void ModalRunner::RunMessageBox(TNativeMessageBox& box) { box.box.exec(); }

bool ModalRunner::RunOpenDialog(TNativeOpenDialog& dialog) { return dialog.dialog.exec() == QDialog::Accepted; }

void ModalRunner::RunModalForm(TForm& form) {
  if (!form.Visible()) return;
  QEventLoop loop;
  QObject::connect(static_cast<FormWidget*>(WidgetOf(form)), &FormWidget::hidden, &loop, &QEventLoop::quit);
  loop.exec();
}

TForm* DialogOwner() {
  if (!Application) return nullptr;
  const QWidget* active = QApplication::activeWindow();
  TForm* firstShown = nullptr;
  for (int i = 0; i < Application->FormCount(); ++i) {
    TForm* form = Application->Forms(i);
    if (!form->Visible()) continue;
    if (WidgetOf(*form) == active) return form;
    if (!firstShown) firstShown = form;
  }
  return firstShown;
}

QWidget* DialogParent() {
  TForm* owner = DialogOwner();
  return owner ? WidgetOf(*owner) : nullptr;
}

TShownBox ShownBoxOf(const TNativeMessageBox& native) {
  const QMessageBox& box = native.box;
  TShownBox shown;
  shown.text = box.text().toStdString();
  shown.caption = box.windowTitle().toStdString();
  shown.icon = box.icon() == QMessageBox::Critical ? TBoxIcon::Error : TBoxIcon::None;
  for (QAbstractButton* button : box.buttons()) shown.buttons.push_back(button->text().toStdString());
  if (Application && box.parentWidget()) {
    for (int i = 0; i < Application->FormCount(); ++i) {
      if (WidgetOf(*Application->Forms(i)) == box.parentWidget()) shown.owner = Application->Forms(i);
    }
  }
  return shown;
}

ModalRunner& Modal() { return *CurrentRunner; }

void SetModalRunner(ModalRunner* runner) { CurrentRunner = runner ? runner : &DefaultRunner; }

int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
  QMessageBox box(DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(message));
  if (type == mtError) {
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle("Error");
  } else {
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString::fromStdString(Application ? Application->Title() : std::string()));
  }
  if (buttons & mbOK) {
    box.setStandardButtons(QMessageBox::Ok);
    // The platform's boxes have plain text buttons.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
  }
  // The box comes up with the windows behind it showing their latest state.
  TForm::PaintPending();
  TNativeMessageBox native{box};
  Modal().RunMessageBox(native);
  return mrOk;
}

bool TOpenDialog::Execute() {
  // As it closes, Qt's dialog writes its folder history, view and side bar into the
  // user's settings (~/.config/QtProject.conf). The program keeps no settings at
  // all: Qt's user settings are sent where no file can be made (a path below a
  // device), so that nothing is read from or written to the user's folders.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, "/dev/null");
  QFileDialog dialog(DialogParent(), "Open");
  // Qt's own dialog, so that the filters below behave the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Like the platform's dialog with its default options, a typed name need not
  // exist. Qt has no such mode for several files: there each must exist.
  dialog.setFileMode((options_ & ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);

  QStringList nameFilters, descriptions;
  for (const FilterChoice& choice : ParseFilter(filter_)) {
    nameFilters << QString::fromStdString(DialogNameFilter(choice));
    descriptions << QString::fromStdString(choice.description).simplified();
  }
  dialog.setNameFilters(nameFilters);
  const int index = ClampFilterIndex(filterIndex_, static_cast<size_t>(nameFilters.size()));
  if (index > 0) dialog.selectNameFilter(nameFilters[index - 1]);
  if (!fileName_.empty()) {
    const QFileInfo last(QString::fromStdString(fileName_));
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }

  TNativeOpenDialog native{dialog};
  if (!Modal().RunOpenDialog(native)) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  files_.clear();
  for (const QString& file : chosen) files_.push_back(QFileInfo(file).absoluteFilePath().toStdString());
  fileName_ = files_.front();
  // With the patterns hidden the dialog names the filter by its description.
  const QString selectedFilter = dialog.selectedNameFilter();
  qsizetype selected = nameFilters.indexOf(selectedFilter);
  if (selected < 0) selected = descriptions.indexOf(selectedFilter);
  if (selected >= 0) filterIndex_ = static_cast<int>(selected) + 1;
  return true;
}
