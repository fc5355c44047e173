// What the window tests share, in the layer's own terms, so that each behaviour
// is written once and built for every backend: a modal runner that writes down
// every box and answers every dialog at once, the fixture with the program's
// three windows, and what the user does and sees (a click, Alt+letter, a file
// dropped, a window moved or asked to close, paints), which each backend's
// support (qt/, win32/) does through its own toolkit, as the user's input
// would arrive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "About.h"
#include "Main.h"
#include "PatchDlg.h"
#include "vcl/Dialogs.h"

// The open-file dialog as it was handed over, before the answer.
struct SeenOpenDialog {
  TForm* owner = nullptr;
  int filters = 0;      // how many it offers
  int filterIndex = 0;  // the one selected, from 1
  std::string file;     // the full path it opens on; empty for none
  bool several = false; // lets the user choose several files at once
};

class RecordingRunner : public ModalRunner {
 public:
  std::vector<TShownBox> boxes;
  std::vector<SeenOpenDialog> openDialogs;
  int modalForms = 0;
  // Called with each box before it is "closed".
  std::function<void(const TShownBox&)> onBox;
  // Answers the open-file dialog (Choose does as the user would); without it
  // the user cancels.
  std::function<bool(TNativeOpenDialog&)> onOpenDialog;
  // Plays the user of a modal form; without it the form is closed at once.
  std::function<void(TForm&)> onModalForm;

  void RunMessageBox(TNativeMessageBox& native) override;
  bool RunOpenDialog(TNativeOpenDialog& native) override;
  void RunModalForm(TForm& form) override;
};

// The windows as the program's start-up makes them, without the message loop,
// and the main window shown.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TApplication application;
  RecordingRunner runner;
};

// Each backend's support defines what follows.

SeenOpenDialog SeenOf(const TNativeOpenDialog& dialog);
// The user picks `path` with the filter at `filterIndex` (from 1) and accepts.
bool Choose(TNativeOpenDialog& dialog, const std::string& path, int filterIndex);
// The user picks `names` together, in that order, in `folder` with the filter at
// `filterIndex` and accepts; false when the dialog takes only one file, or the
// names do not fit in what the dialog holds.
bool ChooseSeveral(TNativeOpenDialog& dialog, const std::string& folder, const std::vector<std::string>& names,
                   int filterIndex);

// The user types into an edit (replacing its text), clicks a button, presses
// Alt+letter in a window, asks a window to close (its close button, Alt+F4,
// the window manager) or drags it by `dx`,`dy`.
void TypeInto(TEdit& edit, const std::string& text);
void ClickOn(TSpeedButton& button);
void PressAlt(TForm& form, char letter);
void AskToClose(TForm& form);
void DragBy(TForm& form, int dx, int dy);
// Files dropped on an edit from the file manager; false when the edit refuses drops.
bool DropFiles(TEdit& edit, const std::vector<std::string>& paths);

// Handles the events waiting, without waiting for more.
void HandleEvents();
// Handles events until `done` or for 5 s at most; what `done` says then.
bool WaitUntil(const std::function<bool()>& done);
// Waits until the window system has the form on screen, where painting reaches it.
void WaitUntilOnScreen(TForm& form);

// Counts the paints a control gets (a label's are its parent's, which paints it).
class PaintCounter {
 public:
  explicit PaintCounter(TControl& control);
  ~PaintCounter();
  PaintCounter(const PaintCounter&) = delete;
  PaintCounter& operator=(const PaintCounter&) = delete;
  int Paints() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};
