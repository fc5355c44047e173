// Unit Main: the main window, where the user names the file to patch and the
// patch, ticks the options and starts the patch command.
#pragma once

#include <string>
#include <vector>

#include "PatchCommand.h"
#include "vcl/Buttons.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// Filters of the two browse buttons, in the open-file dialog's form.
extern const std::string TargetFilter;
extern const std::string PatchFilter;
// Several patches chosen or dropped together, one of them with a double quote
// in its path.
extern const std::string QuotedPatchInList;

// The main window is also what the patch command shows its progress and
// results through.
class TForm1 : public TForm, public PatchCommandView {
 public:
  TForm1();
  const char* ClassName() const override { return "TForm1"; }

  TGroupBox* GroupBox3;
  TCheckListBox* Options;
  TGroupBox* GroupBox1;
  TEdit* FileName;
  TGroupBox* GroupBox2;
  TEdit* IPSName;
  TSpeedButton* SpeedButton2;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton4;
  TSpeedButton* SpeedButton5;
  TOpenDialog* OpenDialog;

  void SpeedButton3Click(TObject* Sender);  // the patch command
  void SpeedButton4Click(TObject* Sender);  // browse for the file to patch
  void SpeedButton5Click(TObject* Sender);  // browse for the patch
  void SpeedButton2Click(TObject* Sender);  // About
  void IPSNameDropFiles(TObject* Sender, const std::vector<std::string>& paths);

  void ShowError(const std::string& message) override;
  void ShowSuccess(const std::string& message) override;
  void BeginRun() override;
  void EndRun() override;
  void ShowStep(int32_t step, int64_t done, int64_t total) override;
  // The remark comes before the result, whose box then ends with it.
  void ShowRemark(const std::string& message) override { PendingRemark = message; }

 private:
  // The patch field's text for files chosen or dropped together.
  void SetPatchFiles(const std::vector<std::string>& paths);
  std::string PendingRemark;
};

extern TForm1* Form1;
