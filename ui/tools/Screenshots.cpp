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
#include "QtAccess.h"
#include "VarnelVersion.h"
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

// The progress callback of the run, with a picture taken halfway through; no
// events are handled in between, as in a real run.
constexpr int kRecords = 200000;
void ProgressWithPicture(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  PatchProgress(offset, size, number, kind);
  if (kind == peRecord && number == kRecords / 2) Shoot(WidgetOf(*PatchDialog), "step-3-progress-window.png");
}

// The main window as the patch command's view, taking a picture of the
// progress window once each long step is half done.
class StepPhotographer : public PatchCommandView {
 public:
  void ShowError(const std::string& message) override { Form1->ShowError(message); }
  void ShowSuccess(const std::string& message) override { Form1->ShowSuccess(message); }
  void BeginRun() override {
    Form1->BeginRun();
    Shoot(WidgetOf(*PatchDialog), "step-0-progress-window-first-drawn.png");
  }
  void EndRun() override { Form1->EndRun(); }
  void ShowStep(int32_t step, int64_t done, int64_t total) override {
    Form1->ShowStep(step, done, total);
    if (step == shotStep_ || done < total / 2) return;
    shotStep_ = step;
    // Painted now, as the 100 ms pacing would paint it a moment later.
    PatchDialog->Pacer.Reset();
    Form1->ShowStep(step, done, total);
    const char* names[] = {"step-1-safety-copy.png", "step-2-backup.png", "step-extract.png", "step-compress.png",
                           "step-restore.png"};
    Shoot(WidgetOf(*PatchDialog), names[step]);
  }

 private:
  int32_t shotStep_ = -1;
};

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A patch of kRecords three-byte records spread over a 1 MiB file.
QByteArray LongPatch() {
  QByteArray patch("PATCH");
  for (int i = 0; i < kRecords; ++i) {
    const int offset = (i * 5) % (1 << 20);
    const char record[] = {static_cast<char>(offset >> 16), static_cast<char>(offset >> 8),
                           static_cast<char>(offset), 0, 3, 'a', 'b', 'c'};
    patch.append(record, sizeof record);
  }
  patch.append("EOF");
  return patch;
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
  if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(1) << 30) || !WriteBytes(patch, LongPatch())) {
    std::fprintf(stderr, "varnel-screenshots: cannot write the sample files\n");
    return 1;
  }

  // The start-up of the program, up to the message loop.
  TApplication application;
  Application->SetIcon(AppIcon());
  Application->Initialize();
  Application->SetTitle(VARNEL_PRODUCT);
  Application->CreateForm(Form1);
  Application->CreateForm(AboutDlg);
  Application->CreateForm(PatchDialog);
  Photographer photographer;
  SetModalRunner(&photographer);

  Form1->Show();
  Form1->FileName->SetText(target.toStdString());
  Form1->IPSName->SetText(patch.toStdString());
  Form1->Options->SetChecked(0, true);
  Form1->Options->SetChecked(1, true);
  Settle(WidgetOf(*Form1));
  Shoot(WidgetOf(*Form1), "main-window.png");

  // The patch command as the "&Patch!" button runs it, with the picture-taking callback.
  CommandFiles files;
  StepPhotographer view;
  RunPatchCommand(Form1->FileName->Text(), Form1->IPSName->Text(),
                  OptionsWord(Form1->Options->Checked(0), Form1->Options->Checked(1)), ProgressWithPicture, view,
                  files);
  Settle(WidgetOf(*Form1));

  Form1->SpeedButton2->Click();
  SetModalRunner(nullptr);
  return AllSaved ? 0 : 1;
}
