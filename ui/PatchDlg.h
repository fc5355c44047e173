// Unit PatchDlg: the progress window and the progress callback that fills it.
#pragma once

#include <cstdint>

#include "ProgressTexts.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TPatchDialog : public TForm {
 public:
  TPatchDialog();
  const char* ClassName() const override { return "TPatchDialog"; }

  TGroupBox* GroupBox1;
  TGroupBox* GroupBox2;
  TPanel* Panel1;
  TPanel* Panel2;
  TPanel* PNum;
  TPanel* Panel4;
  TPanel* Size;
  TPanel* OffsDec;
  TPanel* OffsHex;
  TPanel* Panel8;
  TLabel* Label1;
  TLabel* Msg;

  void FormShow(TObject* Sender);

  // What the five fields show, kept as plain texts; ShowTexts hands them to the fields.
  ProgressTexts Texts;
  void ShowTexts();
  // Paces the repaints of long steps; each showing starts afresh.
  StepPacer Pacer;
};

extern TPatchDialog* PatchDialog;

// The engine's progress callback: writes the event into PatchDialog and has it
// painted. Events of an unknown kind change nothing.
void PatchProgress(int32_t offset, int32_t size, int32_t number, int32_t kind);

// How far a long step has come, as the patch command reports it: the status line
// shows the step's text and its percentage, repainted every 100 ms.
void PatchStepProgress(int32_t step, int64_t done, int64_t total);
