// Unit About: the About window with the product name, its version and two
// credit lines.
#pragma once

#include "vcl/Buttons.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TAboutDlg : public TForm {
 public:
  TAboutDlg();
  const char* ClassName() const override { return "TAboutDlg"; }

  TPanel* Panel1;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TSpeedButton* SpeedButton1;

  void SpeedButton1Click(TObject* Sender);
};

extern TAboutDlg* AboutDlg;
