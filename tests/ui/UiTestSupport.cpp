// The recording modal runner and the windows fixture, the same on every backend.
#include "UiTestSupport.h"

#include "Varnel.h"

// The box is recorded before onBox runs, so a callback that reads boxes already finds it there.
void RecordingRunner::RunMessageBox(TNativeMessageBox& native) {
  const TShownBox shown = ShownBoxOf(native);
  boxes.push_back(shown);
  if (onBox) onBox(shown);
}

bool RecordingRunner::RunOpenDialog(TNativeOpenDialog& native) {
  openDialogs.push_back(SeenOf(native));
  // With no onOpenDialog the dialog answers false, as a user cancelling.
  return onOpenDialog ? onOpenDialog(native) : false;
}

void RecordingRunner::RunModalForm(TForm& form) {
  ++modalForms;
  if (onModalForm) {
    onModalForm(form);
  } else {
    // With no onModalForm the form closes at once, so the modal call returns.
    form.Close();
  }
}

void WindowsTest::SetUp() {
  CreateVarnelWindows();
  // The runner is installed before the main window is shown, so any box or dialog from then on
  // goes to it.
  SetModalRunner(&runner);
  Form1->Show();
}

// The runner is a member of the fixture, so the pointer to it is cleared here.
void WindowsTest::TearDown() { SetModalRunner(nullptr); }
