// The modal points of the layer: message boxes, the open-file dialog and modal
// forms all hand control to the user through one ModalRunner. The real one runs
// the backend's modal loops; tests put in their own, which sees the very dialog
// that would be shown and answers it without blocking. What a box shows can be
// read in the layer's own terms (ShownBoxOf), so that tests of the program's
// behaviour are written once for every backend.
#pragma once

#include <string>
#include <vector>

#include "vcl/Classes.h"

class TControl;

// The backend's message box and open-file dialog, made and set up, about to be
// shown. Each backend defines them; only its own sources and tests look inside.
struct TNativeMessageBox;
struct TNativeOpenDialog;

enum class TBoxIcon { None, Error };

// A message box as the user sees it, read back from the backend's own box.
struct TShownBox {
  std::string text;
  std::string caption;
  TBoxIcon icon = TBoxIcon::None;
  std::vector<std::string> buttons;  // their captions, left to right
  // The window the box belongs to (it stays above it); null when it has none.
  TForm* owner = nullptr;
};

TShownBox ShownBoxOf(const TNativeMessageBox& box);

// The window a box or the open-file dialog belongs to: the active form, else
// the first form that shows; null when none shows.
TForm* DialogOwner();

class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  virtual void RunMessageBox(TNativeMessageBox& box);
  // True when the user accepted a file.
  virtual bool RunOpenDialog(TNativeOpenDialog& dialog);
  // Returns once the form is hidden again.
  virtual void RunModalForm(TForm& form);
};

// The runner in use. SetModalRunner(nullptr) puts the real one back.
ModalRunner& Modal();
void SetModalRunner(ModalRunner* runner);

enum TMsgDlgType { mtError, mtCustom };
enum TMsgDlgBtn : unsigned { mbOK = 1u << 2 };
using TMsgDlgButtons = unsigned;

// A modal message box. mtError is the standard error box (caption "Error", error
// icon); mtCustom has no icon and the application's title as caption. Windows
// with texts still waiting to be painted are painted first. Returns mrOk.
int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

enum TOpenOption : unsigned {
  // The user may choose several files at once, in one folder.
  ofAllowMultiSelect = 1u << 0,
};
using TOpenOptions = unsigned;

// The open-file dialog. One object keeps the file and the filter position chosen
// last and opens on them next time, whatever filter it is given in between.
class TOpenDialog : public TComponent {
 public:
  TOpenDialog(TControl* parent, const std::string& name);
  const char* ClassName() const override { return "TOpenDialog"; }

  // "Description|pattern;pattern|Description|pattern..."
  void SetFilter(const std::string& filter) { filter_ = filter; }
  const std::string& Filter() const { return filter_; }
  int FilterIndex() const { return filterIndex_; }
  // Kept from one Execute to the next, like the filter; none at first.
  void SetOptions(TOpenOptions options) { options_ = options; }
  TOpenOptions Options() const { return options_; }
  // The full path of the file chosen last; the first of them when several were.
  const std::string& FileName() const { return fileName_; }
  // The full paths of the files chosen last, in the order the dialog gives
  // them: one unless ofAllowMultiSelect was on.
  const std::vector<std::string>& Files() const { return files_; }

  // Shows the dialog; false, changing nothing, when the user cancels. The
  // process's current folder is left as it is.
  bool Execute();

 private:
  std::string filter_;
  int filterIndex_ = 1;
  TOpenOptions options_ = 0;
  std::string fileName_;
  std::vector<std::string> files_;
};
