// The start-up sequence of the program.
#include "Varnel.h"

#include "About.h"
#include "Icons.h"
#include "Main.h"
#include "PatchDlg.h"
#include "VarnelVersion.h"

void CreateVarnelWindows() {
  Application->Initialize();
  Application->SetTitle(VARNEL_PRODUCT);
  Application->CreateForm(Form1);
  Application->CreateForm(AboutDlg);
  Application->CreateForm(PatchDialog);
}

int VarnelMain() {
  Application->SetIcon(AppIcon());
  try {
    CreateVarnelWindows();
    Application->Run();
  } catch (const std::exception& error) {
    // Only std::exception and its subclasses are caught; after the application object shows the
    // error, the function still returns 0, so a failed start-up does not change the exit code.
    Application->ShowException(error);
  }
  return 0;
}
