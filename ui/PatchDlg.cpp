// The progress window: the constructor makes each control and sets its place,
// size, caption and bevel, status line first, then the record fields, then the
// banner; FormShow clears the fields and PatchProgress fills them.
#include "PatchDlg.h"

#include <chrono>

TPatchDialog* PatchDialog = nullptr;

TPatchDialog::TPatchDialog() : TForm("PatchDialog") {
  SetCaption("Patching Progress");
  SetClientSize(305, 170);
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(0);
  SetColor(clBtnFace);
  SetFont(TFont{"MS Sans Serif", 11});
  OnShow = Handler(this, &TPatchDialog::FormShow);

  GroupBox1 = Add<TGroupBox>(this, "GroupBox1");
  GroupBox1->SetBounds(4, 2, 297, 37);
  GroupBox1->SetCaption("Status:");

  Msg = Add<TLabel>(GroupBox1, "Msg");
  Msg->SetLeft(6);
  Msg->SetTop(14);
  Msg->SetLayout(tlCenter);

  GroupBox2 = Add<TGroupBox>(this, "GroupBox2");
  GroupBox2->SetBounds(4, 42, 297, 77);
  GroupBox2->SetCaption("Informations:");

  Panel1 = Add<TPanel>(GroupBox2, "Panel1");
  Panel1->SetBounds(8, 18, 89, 21);
  Panel1->SetCaption("Patch Number:");

  PNum = Add<TPanel>(GroupBox2, "PNum");
  PNum->SetBounds(102, 18, 45, 21);
  PNum->SetBevelOuter(bvLowered);

  Panel4 = Add<TPanel>(GroupBox2, "Panel4");
  Panel4->SetBounds(154, 18, 49, 21);
  Panel4->SetCaption("Size:");

  Size = Add<TPanel>(GroupBox2, "Size");
  Size->SetBounds(208, 18, 79, 21);
  Size->SetBevelOuter(bvLowered);

  Panel2 = Add<TPanel>(GroupBox2, "Panel2");
  Panel2->SetBounds(8, 46, 89, 21);
  Panel2->SetCaption("Offset (Dec/Hex)");

  // On the window itself, laid over the group box's second row.
  OffsDec = Add<TPanel>(this, "OffsDec");
  OffsDec->SetBounds(104, 88, 89, 21);
  OffsDec->SetBevelOuter(bvLowered);

  OffsHex = Add<TPanel>(GroupBox2, "OffsHex");
  OffsHex->SetBounds(198, 46, 89, 21);
  OffsHex->SetBevelOuter(bvLowered);

  Panel8 = Add<TPanel>(this, "Panel8");
  Panel8->SetBounds(4, 126, 297, 41);
  Panel8->SetBevelOuter(bvLowered);

  Label1 = Add<TLabel>(Panel8, "Label1");
  Label1->SetAlign(alClient);
  Label1->SetCaption("V a r n e l   2 . 0");
  Label1->SetFont(TFont{"Arial", 24, fsBold, clGreen});
  Label1->SetColor(clBlack);
  Label1->SetAlignment(taCenter);
  Label1->SetLayout(tlCenter);
}

void TPatchDialog::FormShow(TObject*) {
  Texts = ProgressTexts();
  Pacer.Reset();
  ShowTexts();
}

void TPatchDialog::ShowTexts() {
  Msg->SetCaption(Texts.Msg);
  PNum->SetCaption(Texts.PNum);
  Size->SetCaption(Texts.Size);
  OffsDec->SetCaption(Texts.OffsDec);
  OffsHex->SetCaption(Texts.OffsHex);
}

void PatchProgress(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  if (!PatchDialog || !ApplyProgressEvent(PatchDialog->Texts, offset, size, number, kind)) return;
  PatchDialog->ShowTexts();
  // Called for every record: Update paints at most once per display frame.
  PatchDialog->Update();
}

void PatchStepProgress(int32_t step, int64_t done, int64_t total) {
  if (!PatchDialog) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (!StepText(step) || !PatchDialog->Pacer.Due(step, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                                                   done >= total)) {
    return;
  }
  ApplyStepProgress(PatchDialog->Texts, step, done, total);
  PatchDialog->Msg->SetCaption(PatchDialog->Texts.Msg);
  // Paced above already: painted now, even right after an event's paint.
  TForm::PaintPending();
}
