// What the window tests share: a modal runner that writes down every box and
// answers every dialog at once, and a fixture with the program's three windows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>

#include "About.h"
#include "Main.h"
#include "PatchDlg.h"
#include "QtAccess.h"
#include "vcl/Dialogs.h"

struct ShownBox {
  std::string text;
  std::string title;
  QMessageBox::Icon icon;
  std::vector<std::string> buttons;
};

class RecordingRunner : public ModalRunner {
 public:
  std::vector<ShownBox> boxes;
  int openDialogs = 0;
  int modalForms = 0;
  // Called with each box before it is "closed".
  std::function<void(const ShownBox&)> onBox;
  // Answers the open-file dialog; without it the user cancels.
  std::function<bool(QFileDialog&)> onOpenDialog;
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

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget);
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
