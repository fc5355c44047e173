// The progress-window workload: the first workload's 200,000 records applied while
// the real progress window is on screen (Qt's offscreen platform), once with
// PatchProgress filling and painting it and once with a callback that does
// nothing. Started by varnel-bench as
//   varnel-bench-window --child window|window-empty FOLDER
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>

#include "BenchChild.h"
#include "PatchDlg.h"
#include "VarnelVersion.h"
#include "vcl/Forms.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "--child") != 0) {
    Fail("usage: varnel-bench-window --child window|window-empty FOLDER");
    return 64;
  }
  const std::string name = argv[2];
  const std::string dir = argv[3];
  if (name != "window" && name != "window-empty") return ReportToDriver(Fail("unknown measurement " + name));

  // The window is drawn into memory: no display is needed, and no display's
  // speed counts.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication toolkit(argc, argv);
  TApplication application;
  Application->Initialize();
  Application->SetTitle(VARNEL_PRODUCT);
  Application->CreateForm(PatchDialog);
  // As the patch command does it: shown (its fields cleared) before the run, in
  // both measurements, so that they differ only in the callback.
  PatchDialog->Show();
  QApplication::processEvents();

  const ProgressCallback callback = name == "window" ? PatchProgress : EmptyCallback;
  return ReportToDriver(TimeApply(dir + "/target64.bin", dir + "/records.ips", 0, callback));
}
