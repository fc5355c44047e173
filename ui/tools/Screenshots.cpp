// Takes pictures of the real windows on a real X display (script/screenshots
// runs it under Xvfb and openbox, so frames and caption bars show): the main
// window, the progress window at each step of a run on a 1 GiB target (first
// drawn, safety copy, backup, records), the result box and the About window. Each picture is what the X
// server shows at that moment, so the progress picture also proves that the
// window is painted while the run holds the only thread.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include "About.h"
#include "Main.h"
#include "Icons.h"
#include "PatchDlg.h"
#include "PhotographedRun.h"
#include "Varnel.h"
#include "QtAccess.h"
#include "vcl/Dialogs.h"

namespace {

QString OutputFolder;
bool AllSaved = true;

// Lets the X server map and draw a window that has just been shown.
void Settle(QWidget* window) {
  for (int i = 0; i < 200 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What the screen shows where the window is, frame included.
void Shoot(QWidget* window, const char* name) {
  const QRect frame = window->frameGeometry();
  const QPixmap picture =
      QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const QString path = OutputFolder + "/" + name;
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "varnel-screenshots: cannot write %s\n", qPrintable(path));
    AllSaved = false;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// Answers every modal point after taking its picture.
class Photographer : public ModalRunner {
 public:
  void RunMessageBox(TNativeMessageBox& native) override {
    QMessageBox& box = native.box;
    box.show();
    Settle(&box);
    Shoot(&box, "step-4-result-box.png");
    box.hide();
  }
  bool RunOpenDialog(TNativeOpenDialog&) override { return false; }
  void RunModalForm(TForm& form) override {
    Settle(WidgetOf(form));
    Shoot(WidgetOf(form), "about-window.png");
    static_cast<TAboutDlg&>(form).SpeedButton1->Click();
  }
};

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnel-screenshots OUTPUT-FOLDER\n");
    return 2;
  }
  QApplication toolkit(argc, argv);
  OutputFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QTemporaryDir work;
  if (!QDir().mkpath(OutputFolder) || !work.isValid()) {
    std::fprintf(stderr, "varnel-screenshots: cannot create the folders\n");
    return 1;
  }
  const QString target = work.filePath("Game.smc");
  const QString patch = work.filePath("Translation.ips");
  // A 1 GiB target, so that every long step lasts long enough to be seen.
  QFile big(target);
  if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(1) << 30) ||
      !WriteBytes(patch, QByteArray::fromStdString(LongPatch()))) {
    std::fprintf(stderr, "varnel-screenshots: cannot write the sample files\n");
    return 1;
  }

  // The start-up of the program, up to the message loop.
  TApplication application;
  Application->SetIcon(AppIcon());
  CreateVarnelWindows();
  Photographer photographer;
  SetModalRunner(&photographer);

  Form1->Show();
  Form1->FileName->SetText(target.toStdString());
  Form1->IPSName->SetText(patch.toStdString());
  Form1->Options->SetChecked(0, true);
  Form1->Options->SetChecked(1, true);
  Settle(WidgetOf(*Form1));
  Shoot(WidgetOf(*Form1), "main-window.png");

  RunPhotographedPatch([](TForm& window, const char* name) { Shoot(WidgetOf(window), name); });
  Settle(WidgetOf(*Form1));

  Form1->SpeedButton2->Click();
  SetModalRunner(nullptr);
  return AllSaved ? 0 : 1;
}
