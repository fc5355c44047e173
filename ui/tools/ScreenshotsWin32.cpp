// Takes pictures of the real windows under Wine on an X display (script/screenshots
// runs it on Xvfb with openbox): the main window, the progress window at each
// step of a run on a 1 GiB target, the result box and the About window. Each
// picture is what the screen shows at that moment, frame included, so the
// progress picture also proves that the window is painted while the run holds
// the only thread. The Win32 counterpart of Screenshots.cpp.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Win32Access.h"
// GDI+ writes the PNG files; its headers want min and max of their own.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "About.h"
#include "Icons.h"
#include "Main.h"
#include "PatchDlg.h"
#include "PhotographedRun.h"
#include "Varnel.h"
#include "vcl/Dialogs.h"

namespace {

std::wstring OutputFolder;
bool AllSaved = true;
// What the window manager draws around a window, caught with it.
constexpr int kFrameMargin = 30;

// Lets the window system map and draw what has just been shown.
void Settle(int milliseconds = 400) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
  while (GetTickCount() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

bool SavePng(HBITMAP bitmap, const std::wstring& path) {
  // The PNG encoder's class identifier.
  const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  Gdiplus::Bitmap image(bitmap, nullptr);
  return image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

// What the screen shows where the window is, with room for its frame.
void Shoot(HWND window, const char* name) {
  RECT area{};
  GetWindowRect(window, &area);
  InflateRect(&area, kFrameMargin / 3, 0);
  area.top -= kFrameMargin;
  area.bottom += kFrameMargin / 3;
  area.left = std::max(0L, area.left);
  area.top = std::max(0L, area.top);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
  SelectObject(memory, previous);
  const std::wstring path = OutputFolder + L"\\" + Widen(name);
  if (SavePng(bitmap, path)) {
    std::printf("%s\n", name);
  } else {
    std::fprintf(stderr, "varnel-screenshots: cannot write %s\n", name);
    AllSaved = false;
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// The message box is up: its picture is taken from a timer that its own
// message loop runs, then it is answered.
VOID CALLBACK ShootBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetActiveWindow();
  if (!box || NativeOfWindow(box)) return;
  KillTimer(nullptr, timer);
  Settle(300);
  Shoot(box, "step-4-result-box.png");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// Answers every modal point after taking its picture.
class Photographer : public ModalRunner {
 public:
  void RunMessageBox(TNativeMessageBox& box) override {
    SetTimer(nullptr, 0, 100, ShootBox);
    ModalRunner::RunMessageBox(box);
  }
  bool RunOpenDialog(TNativeOpenDialog&) override { return false; }
  void RunModalForm(TForm& form) override {
    Settle();
    Shoot(HwndOf(form), "about-window.png");
    static_cast<TAboutDlg&>(form).SpeedButton1->Click();
  }
};

bool WriteSamples(const std::string& target, const std::string& patch) {
  std::ofstream patchFile(std::filesystem::path(Widen(patch)), std::ios::binary);
  patchFile << LongPatch();
  HANDLE big = CreateFileW(Widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (big == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  size.QuadPart = 1LL << 30;
  const bool sized = SetFilePointerEx(big, size, nullptr, FILE_BEGIN) && SetEndOfFile(big);
  CloseHandle(big);
  return sized && patchFile.flush().good();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnel-screenshots OUTPUT-FOLDER\n");
    return 2;
  }
  OutputFolder = Widen(argv[1]);
  CreateDirectoryW(OutputFolder.c_str(), nullptr);
  wchar_t temporary[MAX_PATH];
  GetTempPathW(MAX_PATH, temporary);
  const std::string work = Narrow(temporary) + "varnel-screenshots";
  CreateDirectoryW(Widen(work).c_str(), nullptr);
  const std::string target = work + "\\Game.smc";
  const std::string patch = work + "\\Translation.ips";
  // A 1 GiB target, so that every long step lasts long enough to be seen.
  if (!WriteSamples(target, patch)) {
    std::fprintf(stderr, "varnel-screenshots: cannot write the sample files\n");
    return 1;
  }
  Gdiplus::GdiplusStartupInput gdiplus;
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplus, nullptr);

  int status = 0;
  {
    // The start-up of the program, up to the message loop.
    TApplication application;
    Application->SetIcon(AppIcon());
    CreateVarnelWindows();
    Photographer photographer;
    SetModalRunner(&photographer);

    Form1->Show();
    Form1->FileName->SetText(target);
    Form1->IPSName->SetText(patch);
    Form1->Options->SetChecked(0, true);
    Form1->Options->SetChecked(1, true);
    Settle();
    Shoot(HwndOf(*Form1), "main-window.png");

    RunPhotographedPatch([](TForm& window, const char* name) { Shoot(HwndOf(window), name); });
    Settle();

    Form1->SpeedButton2->Click();
    SetModalRunner(nullptr);
    status = AllSaved ? 0 : 1;
  }
  for (const char* leftover : {"\\Game.smc", "\\Game.smc.BAK", "\\Game.smc.LOG.TXT", "\\Translation.ips"}) {
    DeleteFileW(Widen(work + leftover).c_str());
  }
  RemoveDirectoryW(Widen(work).c_str());
  Gdiplus::GdiplusShutdown(gdiplusToken);
  return status;
}
