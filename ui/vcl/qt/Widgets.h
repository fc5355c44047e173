// The Qt widgets under the layer's controls, where a stock widget does not
// behave as the control must. Internal to the layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QFrame>
#include <QLineEdit>
#include <QWidget>

class TForm;

// A form's window: reports showing, painting and close requests to its form.
class FormWidget : public QWidget {
  Q_OBJECT
 public:
  explicit FormWidget(TForm* form);
  // A window without minimise and maximise buttons is put back at once when the
  // window manager minimises or maximises it all the same (through its menu or
  // keys, or because it draws the buttons whatever the window asks for).
  void setFixedState(bool fixed) { fixedState_ = fixed; }
  // Shown by the program and not drawn by the window system yet.
  bool awaitingFirstDraw = false;
  // Run once, from the event loop, after the next paint.
  std::function<void()> whenFirstPainted;

 signals:
  void hidden();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TForm* form_;
  bool fixedState_ = false;
};

// Labels and panels: the caption is read from the control's own string when the
// widget paints, so changing it costs a string assignment and, once per paint,
// a request to be painted again.
class CaptionWidget : public QFrame {
 public:
  CaptionWidget(QWidget* parent, const std::string& caption, Qt::Alignment alignment);
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  // The caption changed. The widget itself must ask: Qt keeps an opaque child's
  // pixels when only its parent is updated.
  void captionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const std::string& caption_;
  Qt::Alignment alignment_;
  bool paintRequested_ = false;
};

// A one-line edit that takes files dropped from a file manager, for its control
// to handle.
class FileDropEdit : public QLineEdit {
 public:
  // `dropped` receives the local files dropped together.
  FileDropEdit(QWidget* parent, std::function<void(const std::vector<std::string>&)> dropped);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::function<void(const std::vector<std::string>&)> dropped_;
};
