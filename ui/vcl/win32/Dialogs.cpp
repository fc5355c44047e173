// Message boxes, the open-file dialog and the modal runner that shows them.
#include "vcl/Dialogs.h"

#include "OpenFilters.h"
#include "Win32Access.h"
#include "vcl/Forms.h"

namespace {

ModalRunner DefaultRunner;
ModalRunner* CurrentRunner = &DefaultRunner;

BOOL CALLBACK DisableOther(HWND hwnd, LPARAM lParam) {
  auto* state = reinterpret_cast<std::pair<HWND, std::vector<HWND>>*>(lParam);
  if (hwnd != state->first && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    state->second.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

void ModalRunner::RunMessageBox(TNativeMessageBox& box) {
  MessageBoxW(box.owner, box.text.c_str(), box.caption.c_str(), box.style);
}

bool ModalRunner::RunOpenDialog(TNativeOpenDialog& dialog) { return GetOpenFileNameW(&dialog.dialog) != FALSE; }

void ModalRunner::RunModalForm(TForm& form) {
  if (!form.Visible()) return;
  HWND previous = GetActiveWindow();
  // The program's other windows take no input while the form shows.
  std::pair<HWND, std::vector<HWND>> state{HwndOf(form), {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&state));
  while (form.Visible() && PumpOneMessage()) {
  }
  for (HWND hwnd : state.second) EnableWindow(hwnd, TRUE);
  if (previous && IsWindowVisible(previous)) SetActiveWindow(previous);
}

TForm* DialogOwner() {
  TNativeControl* active = NativeOfWindow(GetActiveWindow());
  if (active && active->kind == NativeKind::Form && IsWindowVisible(active->hwnd)) {
    return static_cast<TForm*>(active->control);
  }
  if (Application) {
    for (int i = 0; i < Application->FormCount(); ++i) {
      if (Application->Forms(i)->Visible()) return Application->Forms(i);
    }
  }
  return nullptr;
}

HWND DialogOwnerWindow() {
  TForm* owner = DialogOwner();
  return owner ? HwndOf(*owner) : nullptr;
}

TShownBox ShownBoxOf(const TNativeMessageBox& box) {
  TShownBox shown;
  shown.text = Narrow(box.text);
  shown.caption = Narrow(box.caption);
  shown.icon = (box.style & MB_ICONMASK) == MB_ICONERROR ? TBoxIcon::Error : TBoxIcon::None;
  // The system's box with MB_OK, the one button the layer asks for.
  if ((box.style & MB_TYPEMASK) == MB_OK) shown.buttons = {"OK"};
  TNativeControl* owner = NativeOfWindow(box.owner);
  if (owner && owner->kind == NativeKind::Form) shown.owner = static_cast<TForm*>(owner->control);
  return shown;
}

ModalRunner& Modal() { return *CurrentRunner; }

void SetModalRunner(ModalRunner* runner) { CurrentRunner = runner ? runner : &DefaultRunner; }

int MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons /*buttons*/, int /*helpContext*/) {
  const std::string caption = type == mtError ? "Error" : (Application ? Application->Title() : std::string());
  // OK is the one button the program asks for.
  TNativeMessageBox box{DialogOwnerWindow(), Widen(message), Widen(caption),
                        static_cast<UINT>(MB_OK | (type == mtError ? MB_ICONERROR : 0))};
  // The box comes up with the windows behind it showing their latest state.
  TForm::PaintPending();
  Modal().RunMessageBox(box);
  return mrOk;
}

bool TOpenDialog::Execute() {
  // "Description\0patterns\0...\0\0"; the system dialog matches without regard
  // to case and takes "*.*" as every file.
  std::wstring filters;
  const std::vector<FilterChoice> choices = ParseFilter(filter_);
  for (const FilterChoice& choice : choices) {
    std::string patterns;
    for (const std::string& pattern : choice.patterns) patterns += (patterns.empty() ? "" : ";") + pattern;
    filters += Widen(choice.description) + L'\0' + Widen(patterns) + L'\0';
  }
  filters += L'\0';

  // Opens on the file chosen last, in its folder.
  std::wstring file = Widen(fileName_);
  file.resize(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = DialogOwnerWindow();
  dialog.lpstrFilter = choices.empty() ? nullptr : filters.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(ClampFilterIndex(filterIndex_, choices.size()));
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // A typed name need not exist: the patch command checks. The process's
  // current folder stays as it is.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;

  TNativeOpenDialog native{dialog};
  if (!Modal().RunOpenDialog(native)) return false;
  file.resize(wcsnlen(file.c_str(), file.size()));
  if (file.empty()) return false;
  fileName_ = Narrow(file);
  if (dialog.nFilterIndex > 0) filterIndex_ = static_cast<int>(dialog.nFilterIndex);
  return true;
}
