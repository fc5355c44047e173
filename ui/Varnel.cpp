// The start-up sequence of the program.
#include "Varnel.h"

#include "About.h"
#include "Icons.h"
#include "Main.h"
#include "PatchDlg.h"

int VarnelMain() {
  Application->SetIcon(AppIcon());
  try {
    Application->Initialize();
    Application->SetTitle("Varnel 2.0");
    Application->CreateForm(Form1);
    Application->CreateForm(AboutDlg);
    Application->CreateForm(PatchDialog);
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  return 0;
}
