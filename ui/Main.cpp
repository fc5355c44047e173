// The main window: the constructor makes each control and sets its place, size,
// caption and settings, top to bottom as the window shows them; then the four
// button handlers and the view the patch command reports through.
#include "Main.h"

#include <algorithm>
#include <utility>

#include "About.h"
#include "Icons.h"
#include "PatchDlg.h"
#include "PatchList.h"
#include "VarnelVersion.h"

const std::string TargetFilter = "All Files (*.*)|*.*|ZIP Files (*.ZIP)|*.ZIP";
// The patch formats other than IPS come last, so that the entries users have
// chosen before keep their places.
const std::string PatchFilter =
    "All Files (*.*)|*.*|IPS Patches (*.IPS)|*.IPS|ZIP Files (*.ZIP)|*.ZIP|"
    "BPS, UPS, IPS32, PPF and xdelta Patches (*.BPS;*.UPS;*.IPS;*.PPF;*.XDELTA;*.VCDIFF)|"
    "*.BPS;*.UPS;*.IPS;*.PPF;*.XDELTA;*.VCDIFF";

const std::string QuotedPatchInList = "A patch whose path holds a double quote can only be used alone";

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm("Form1") {
  SetCaption(VARNEL_PRODUCT);
  SetClientSize(305, 170);
  SetBorderStyle(bsToolWindow);
  SetColor(clBtnFace);
  SetFont(TFont{"MS Sans Serif", 11});
  SetPosition(poDesktopCenter);

  GroupBox1 = Add<TGroupBox>(this, "GroupBox1");
  GroupBox1->SetBounds(4, 4, 295, 49);
  GroupBox1->SetCaption("File To Patch:");

  FileName = Add<TEdit>(GroupBox1, "FileName");
  FileName->SetBounds(8, 18, 249, 21);

  SpeedButton4 = Add<TSpeedButton>(GroupBox1, "SpeedButton4");
  SpeedButton4->SetBounds(262, 16, 25, 25);
  SpeedButton4->SetGlyph(FolderGlyph());
  SpeedButton4->SetFlat(true);
  SpeedButton4->OnClick = Handler(this, &TForm1::SpeedButton4Click);

  GroupBox2 = Add<TGroupBox>(this, "GroupBox2");
  GroupBox2->SetBounds(4, 56, 295, 49);
  GroupBox2->SetCaption("IPS Patch To Use:");

  IPSName = Add<TEdit>(GroupBox2, "IPSName");
  IPSName->SetBounds(8, 18, 249, 21);
  IPSName->OnDropFiles = [this](TObject* sender, const std::vector<std::string>& paths) {
    IPSNameDropFiles(sender, paths);
  };

  SpeedButton5 = Add<TSpeedButton>(GroupBox2, "SpeedButton5");
  SpeedButton5->SetBounds(262, 16, 25, 25);
  SpeedButton5->SetGlyph(FolderGlyph());
  SpeedButton5->SetFlat(true);
  SpeedButton5->OnClick = Handler(this, &TForm1::SpeedButton5Click);

  GroupBox3 = Add<TGroupBox>(this, "GroupBox3");
  GroupBox3->SetBounds(4, 108, 185, 57);
  GroupBox3->SetCaption("Options:");

  Options = Add<TCheckListBox>(GroupBox3, "Options");
  Options->SetBounds(8, 16, 169, 33);
  Options->SetItemHeight(13);
  Options->AddItem("Backup Copy");
  Options->AddItem("Log File");

  SpeedButton3 = Add<TSpeedButton>(this, "SpeedButton3");
  SpeedButton3->SetBounds(196, 114, 103, 25);
  SpeedButton3->SetCaption("&Patch!");
  SpeedButton3->SetFlat(true);
  SpeedButton3->SetFontColor(clRed);
  SpeedButton3->OnClick = Handler(this, &TForm1::SpeedButton3Click);

  SpeedButton2 = Add<TSpeedButton>(this, "SpeedButton2");
  SpeedButton2->SetBounds(196, 140, 103, 25);
  SpeedButton2->SetCaption("&About");
  SpeedButton2->SetFlat(true);
  SpeedButton2->SetFontColor(clBlue);
  SpeedButton2->OnClick = Handler(this, &TForm1::SpeedButton2Click);

  OpenDialog = Add<TOpenDialog>(this, "OpenDialog");

  // Group boxes in the order GroupBox3, GroupBox1, GroupBox2; the flat buttons
  // take no focus.
  SetTabOrder({Options, FileName, IPSName});
}

void TForm1::SpeedButton3Click(TObject*) {
  const PatchOptions options = OptionsWord(Options->Checked(0), Options->Checked(1));
  // Several patches, each in double quotes, are applied in the order given.
  std::vector<std::string> patches = SplitPatchField(IPSName->Text());
  if (patches.empty()) patches.push_back(IPSName->Text());
  RunPatchCommand(FileName->Text(), patches, options, PatchProgress, *this);
}

// One file to patch: of several files dropped on its field the first is taken
// (the edit's own way), and its dialog lets the user choose one.
void TForm1::SpeedButton4Click(TObject*) {
  OpenDialog->SetFilter(TargetFilter);
  OpenDialog->SetOptions(0);
  if (OpenDialog->Execute()) FileName->SetText(OpenDialog->FileName());
}

void TForm1::SpeedButton5Click(TObject*) {
  OpenDialog->SetFilter(PatchFilter);
  OpenDialog->SetOptions(ofAllowMultiSelect);
  if (OpenDialog->Execute()) SetPatchFiles(OpenDialog->Files());
}

void TForm1::IPSNameDropFiles(TObject*, const std::vector<std::string>& paths) { SetPatchFiles(paths); }

void TForm1::SetPatchFiles(const std::vector<std::string>& paths) {
  // In a list each path sits between double quotes, so one that holds a double
  // quote (a name Linux allows) would be read back as other paths: such a
  // choice is refused and the field left as it was. Alone, a path is taken as
  // it is, quote and all.
  const auto holdsQuote = [](const std::string& path) { return path.find('"') != std::string::npos; };
  if (paths.size() > 1 && std::any_of(paths.begin(), paths.end(), holdsQuote)) {
    ShowError(QuotedPatchInList);
    return;
  }
  IPSName->SetText(JoinPatchField(paths));
}

void TForm1::SpeedButton2Click(TObject*) { AboutDlg->ShowModal(); }

void TForm1::ShowError(const std::string& message) { MessageDlg(message, mtError, mbOK, 0); }

void TForm1::ShowSuccess(const std::string& message) {
  const std::string remark = std::exchange(PendingRemark, {});
  MessageDlg(remark.empty() ? message : message + "\n" + remark, mtCustom, mbOK, 0);
}

void TForm1::BeginRun() {
  Hide();
  PatchDialog->SetTop(Top());
  PatchDialog->SetLeft(Left());
  PatchDialog->Show();
  // On screen, drawn, before the command starts its first long copy.
  PatchDialog->Update();
}

void TForm1::ShowStep(int32_t step, int64_t done, int64_t total) { PatchStepProgress(step, done, total); }

void TForm1::EndRun() {
  PatchDialog->Close();
  Show();
}
