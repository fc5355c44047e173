// Message boxes, the open-file dialog and the modal runner that shows them.
#include "vcl/Dialogs.h"

#include <algorithm>
#include <utility>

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

// The system box's text control: the identifier Windows and Wine give it.
constexpr int kBoxTextId = 0xFFFF;

HHOOK BoxHook = nullptr;

// The system box sizes its text by the advance of each letter, but a letter's
// ink may reach past its advance ("t" by a pixel under Wine's antialiased
// fonts), and a box whose font was replaced sizes the text by another font's
// measure: the last letter of a line was cut ("doesn't exis|t"). The text is
// measured again here with the font its control actually draws with, given
// the width of a space beyond its longest line for that ink, and the box grows
// around it, its buttons staying centred below it.
void FitBoxText(HWND box) {
  HWND text = GetDlgItem(box, kBoxTextId);
  if (!text) return;
  RECT place{};
  GetWindowRect(text, &place);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
  const int width = place.right - place.left, height = place.bottom - place.top;
  const int length = GetWindowTextLengthW(text);
  std::wstring content(static_cast<size_t>(length) + 1, L'\0');
  content.resize(static_cast<size_t>(GetWindowTextW(text, content.data(), length + 1)));
  HDC dc = GetDC(text);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
  SIZE space{};
  GetTextExtentPoint32W(dc, L" ", 1, &space);
  RECT needed{0, 0, width, 0};
  DrawTextW(dc, content.c_str(), static_cast<int>(content.size()), &needed,
            DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, previous);
  ReleaseDC(text, dc);
  const int dx = std::max(0, static_cast<int>(needed.right) + static_cast<int>(space.cx) - width);
  const int dy = std::max(0, static_cast<int>(needed.bottom) - height);
  if (dx == 0 && dy == 0) return;
  SetWindowPos(text, nullptr, 0, 0, width + dx, height + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    if (lstrcmpiW(kind, L"Button") != 0) continue;
    RECT button{};
    GetWindowRect(child, &button);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&button), 2);
    SetWindowPos(child, nullptr, button.left + dx / 2, button.top + dy, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT frame{};
  GetWindowRect(box, &frame);
  SetWindowPos(box, nullptr, frame.left - dx / 2, frame.top - dy / 2, frame.right - frame.left + dx,
               frame.bottom - frame.top + dy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Catches the box as it is first activated, laid out and not yet drawn.
LRESULT CALLBACK WatchForBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && GetDlgItem(reinterpret_cast<HWND>(wParam), kBoxTextId)) {
    HHOOK hook = BoxHook;
    BoxHook = nullptr;
    UnhookWindowsHookEx(hook);
    FitBoxText(reinterpret_cast<HWND>(wParam));
    return 0;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void ModalRunner::RunMessageBox(TNativeMessageBox& box) {
  BoxHook = SetWindowsHookExW(WH_CBT, WatchForBox, nullptr, GetCurrentThreadId());
  MessageBoxW(box.owner, box.text.c_str(), box.caption.c_str(), box.style);
  if (BoxHook) UnhookWindowsHookEx(BoxHook);
  BoxHook = nullptr;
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

namespace {

// What the dialog left in its buffer: one full path, or, for several files, the
// folder and then each name, every string ending in a NUL and the list in a
// second one. The two are told apart by what comes before the first name: a
// NUL only when the folder stands alone. Past the one path lies what the
// buffer held before, never read.
std::vector<std::string> ChosenFiles(const std::wstring& buffer, WORD nameOffset) {
  const size_t first = wcsnlen(buffer.c_str(), buffer.size());
  if (first == 0) return {};
  if (nameOffset == 0 || nameOffset != first + 1) return {Narrow(buffer.substr(0, first))};
  std::wstring folder = buffer.substr(0, first);
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::vector<std::string> files;
  for (size_t at = nameOffset; at < buffer.size() && buffer[at] != L'\0';) {
    const size_t length = wcsnlen(buffer.c_str() + at, buffer.size() - at);
    files.push_back(Narrow(folder + buffer.substr(at, length)));
    at += length + 1;
  }
  return files;
}

}  // namespace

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

  // Opens on the file chosen last, in its folder. One path fits in 32,768
  // characters; a list of names chosen together can take far more.
  const bool several = (options_ & ofAllowMultiSelect) != 0;
  std::wstring file = Widen(fileName_);
  file.resize(several ? 1u << 18 : 32768u, L'\0');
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
  if (several) dialog.Flags |= OFN_ALLOWMULTISELECT;

  TNativeOpenDialog native{dialog};
  if (!Modal().RunOpenDialog(native)) return false;
  std::vector<std::string> chosen = ChosenFiles(file, dialog.nFileOffset);
  if (chosen.empty()) return false;
  files_ = std::move(chosen);
  fileName_ = files_.front();
  if (dialog.nFilterIndex > 0) filterIndex_ = static_cast<int>(dialog.nFilterIndex);
  return true;
}
