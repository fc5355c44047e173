// The photographed patch run of the screenshot tools.
#include "PhotographedRun.h"

#include <iterator>

#include "Main.h"
#include "PatchDlg.h"

namespace {

constexpr int kRecords = 200000;
ShootWindow Shoot = nullptr;

// The progress callback of the run, with a picture taken halfway through; no
// events are handled in between, as in a real run.
void ProgressWithPicture(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  PatchProgress(offset, size, number, kind);
  if (kind == peRecord && number == kRecords / 2) Shoot(*PatchDialog, "step-3-progress-window.png");
}

// The main window as the patch command's view, taking a picture of the
// progress window once each long step is half done.
class StepPhotographer : public PatchCommandView {
 public:
  void ShowError(const std::string& message) override { Form1->ShowError(message); }
  void ShowSuccess(const std::string& message) override { Form1->ShowSuccess(message); }
  void BeginRun() override {
    Form1->BeginRun();
    Shoot(*PatchDialog, "step-0-progress-window-first-drawn.png");
  }
  void EndRun() override { Form1->EndRun(); }
  void ShowStep(int32_t step, int64_t done, int64_t total) override {
    Form1->ShowStep(step, done, total);
    if (step == shotStep_ || done < total / 2) return;
    shotStep_ = step;
    // Painted now, as the 100 ms pacing would paint it a moment later.
    PatchDialog->Pacer.Reset();
    Form1->ShowStep(step, done, total);
    // The syncs (skSave) come after the safety copy and at the end: the second
    // picture, with the last record beside the status, replaces the first.
    const char* names[] = {"step-1-safety-copy.png", "step-2-backup.png", "step-extract.png", "step-compress.png",
                           "step-restore.png",       "step-closing.png"};
    if (step >= 0 && step < static_cast<int32_t>(std::size(names))) Shoot(*PatchDialog, names[step]);
  }

 private:
  int32_t shotStep_ = -1;
};

}  // namespace

std::string LongPatch() {
  std::string patch("PATCH");
  for (int i = 0; i < kRecords; ++i) {
    const int offset = (i * 5) % (1 << 20);
    const char record[] = {static_cast<char>(offset >> 16), static_cast<char>(offset >> 8),
                           static_cast<char>(offset), 0, 3, 'a', 'b', 'c'};
    patch.append(record, sizeof record);
  }
  return patch + "EOF";
}

void RunPhotographedPatch(ShootWindow shoot) {
  Shoot = shoot;
  StepPhotographer view;
  RunPatchCommand(Form1->FileName->Text(), Form1->IPSName->Text(),
                  OptionsWord(Form1->Options->Checked(0), Form1->Options->Checked(1)), ProgressWithPicture, view);
}
