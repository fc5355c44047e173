// The About window: a black panel on which the product name is written in two
// labels (large green "Var", then the rest in white), two credit lines below,
// and an OK button that closes the window.
#include "About.h"

TAboutDlg* AboutDlg = nullptr;

TAboutDlg::TAboutDlg() : TForm("AboutDlg") {
  SetCaption("About");
  SetClientSize(159, 170);
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetColor(clBtnFace);
  SetFont(TFont{"MS Sans Serif", 11});
  SetPosition(poScreenCenter);

  Panel1 = Add<TPanel>(this, "Panel1");
  Panel1->SetBounds(2, 4, 155, 119);
  Panel1->SetBevelOuter(bvLowered);

  // Black ground with "Var" large at the top; Label2 completes the name over it.
  Label1 = Add<TLabel>(Panel1, "Label1");
  Label1->SetAlign(alClient);
  Label1->SetCaption("Var");
  Label1->SetFont(TFont{"Arial", 53, fsRegular, clGreen});
  Label1->SetColor(clBlack);
  Label1->SetAlignment(taCenter);
  Label1->SetLayout(tlTop);

  Label2 = Add<TLabel>(Panel1, "Label2");
  Label2->SetLeft(45);
  Label2->SetTop(32);
  Label2->SetCaption("nel  2.0");
  Label2->SetFont(TFont{"MS Sans Serif", 16, fsBold, clWhite});
  Label2->SetTransparent(true);

  Label3 = Add<TLabel>(Panel1, "Label3");
  Label3->SetLeft(21);
  Label3->SetTop(68);
  Label3->SetCaption("Freeware IPS patcher");
  Label3->SetFont(TFont{"MS Sans Serif", 11, fsRegular, clSilver});
  Label3->SetTransparent(true);

  Label4 = Add<TLabel>(Panel1, "Label4");
  Label4->SetLeft(33);
  Label4->SetTop(86);
  Label4->SetCaption("by the Varnel team");
  Label4->SetFont(TFont{"MS Sans Serif", 11, fsRegular, clSilver});
  Label4->SetTransparent(true);

  SpeedButton1 = Add<TSpeedButton>(this, "SpeedButton1");
  SpeedButton1->SetBounds(27, 134, 105, 29);
  SpeedButton1->SetCaption("&OK");
  SpeedButton1->SetFlat(true);
  SpeedButton1->OnClick = Handler(this, &TAboutDlg::SpeedButton1Click);
}

void TAboutDlg::SpeedButton1Click(TObject*) { Close(); }
