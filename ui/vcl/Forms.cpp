// What forms, components and the application object do the same on every
// backend: handler calls, finding components, closing, the pace of painting,
// the form list.
#include "vcl/Forms.h"

#include "vcl/Dialogs.h"

TApplication* Application = nullptr;

namespace {

// One frame of a 60 Hz display: painting more often shows nothing more.
constexpr std::chrono::milliseconds kFrameInterval(16);

}  // namespace

void CallHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  // Nothing may escape into the toolkit's event loop: the exception is reported
  // and the loop goes on.
  try {
    handler(sender);
  } catch (const std::exception& error) {
    if (Application) Application->ShowException(error);
  }
}

TForm* FormOf(TControl* parent) {
  while (parent && parent->Parent()) parent = parent->Parent();
  return static_cast<TForm*>(parent);
}

TComponent* TForm::FindComponent(const std::string& name) const {
  for (const auto& component : components_) {
    if (component->Name() == name) return component.get();
  }
  return nullptr;
}

std::vector<TForm*>& TForm::AllForms() {
  static std::vector<TForm*> forms;
  return forms;
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void TForm::SetPosition(TPosition position) { position_ = position; }

void TForm::Update() {
  if (!Visible()) return;
  if (TakeFirstDraw()) {
    PaintNow();
    return;
  }
  if (!paintPending_) return;
  if (std::chrono::steady_clock::now() - lastPaint_ < kFrameInterval) return;
  PaintNow();
}

void TForm::PaintPending() {
  for (TForm* form : AllForms()) {
    if (form->paintPending_ && form->Visible()) form->PaintNow();
  }
}

void TForm::PaintNow() {
  PaintWindow();
  paintPending_ = false;
  lastPaint_ = std::chrono::steady_clock::now();
}

void TForm::Close() {
  if (modal_) modalResult_ = mrCancel;
  Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::WindowShown() { CallHandler(OnShow, this); }

void TForm::WindowCloseRequested() {
  if (borderIcons_ & biSystemMenu) Close();
}

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  while (!forms_.empty()) {
    forms_.back().forget();
    forms_.pop_back();
  }
  if (Application == this) Application = nullptr;
}

TOpenDialog::TOpenDialog(TControl* parent, const std::string& name) : TComponent(FormOf(parent), name) {}
