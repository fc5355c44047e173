// The real varnel.exe, started as a user starts it and driven from outside
// through its controls, as a person at the screen would: it comes up with its
// main window alone, 305 x 170 inside, patches a file when the paths are typed
// and "&Patch!" is clicked, reports in a message box, and ends when closed. Also
// what its manifest, and varnel-cli.exe's, tells the system.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"

using namespace testfiles;

namespace {

std::wstring Widen(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

std::string TextOf(HWND hwnd) {
  wchar_t text[512] = {};
  // WM_GETTEXT, not GetWindowText: another process's control is asked itself.
  SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  char narrow[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// Waits up to 20 s for `found` to give a window.
HWND WaitFor(const std::function<HWND()>& found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND hwnd = found()) return hwnd;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The top-level windows of a process, shown or not.
std::vector<HWND> WindowsOf(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM parameter) -> BOOL {
        auto* state = reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == state->process) state->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM parameter) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// varnel.exe of this build: ui/ beside tests/ in the build folder.
std::wstring ProgramPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  for (int up = 0; up < 3; ++up) path.resize(path.find_last_of(L"\\/"));
  return path + L"\\ui\\varnel.exe";
}

// The application manifest built into the program at `path` (resource 1 of type
// RT_MANIFEST); empty when it has none.
std::string ManifestOf(const std::wstring& path) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, found)) {
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return text;
}

class Program {
 public:
  Program() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + ProgramPath() + L"\"";
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_);
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool Started() const { return started_; }
  DWORD Id() const { return info_.dwProcessId; }
  // The exit code once it has ended within `seconds`; -1 while it runs.
  long Ended(int seconds) const {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// A message box of the program: the system dialog class, shown.
HWND MessageBoxOf(DWORD process) {
  for (HWND hwnd : WindowsOf(process)) {
    if (ClassOf(hwnd) == "#32770" && IsWindowVisible(hwnd)) return hwnd;
  }
  return nullptr;
}

// What the box says: its static text control.
std::string BoxText(HWND box) {
  for (HWND child : Children(box)) {
    if (ClassOf(child) == "Static" && !TextOf(child).empty()) return TextOf(child);
  }
  return {};
}

void Click(HWND button) {
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

TEST(VarnelExe, StartsAlonePatchesThroughItsControlsAndEndsWhenClosed) {
  const Bytes original(64, 'o');
  const Bytes patch = IpsBuilder().Plain(4, "WINE").Build();
  RunScene scene(original, patch);

  Program program;
  ASSERT_TRUE(program.Started()) << "cannot start the program (error " << GetLastError() << ")";
  HWND main = WaitFor([&] {
    for (HWND hwnd : WindowsOf(program.Id())) {
      if (ClassOf(hwnd) == "VarnelForm" && IsWindowVisible(hwnd)) return hwnd;
    }
    return HWND{};
  });
  ASSERT_NE(main, nullptr) << "no window came up";
  EXPECT_EQ(TextOf(main), "Varnel 2.0");
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 305);
  EXPECT_EQ(client.bottom, 170);
  for (HWND hwnd : WindowsOf(program.Id())) {
    if (hwnd != main && ClassOf(hwnd) == "VarnelForm") {
      EXPECT_FALSE(IsWindowVisible(hwnd)) << TextOf(hwnd);
    }
  }

  // The two fields, known by the captions of their group boxes, and the button
  // whose caption is "&Patch!".
  HWND targetField = nullptr, patchField = nullptr, patchButton = nullptr;
  for (HWND child : Children(main)) {
    if (ClassOf(child) == "Edit" && TextOf(GetParent(child)) == "File To Patch:") targetField = child;
    if (ClassOf(child) == "Edit" && TextOf(GetParent(child)) == "IPS Patch To Use:") patchField = child;
    if (TextOf(child) == "&Patch!") patchButton = child;
  }
  ASSERT_NE(targetField, nullptr);
  ASSERT_NE(patchField, nullptr);
  ASSERT_NE(patchButton, nullptr);
  SendMessageW(targetField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(scene.target).c_str()));
  SendMessageW(patchField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(scene.patch).c_str()));
  Click(patchButton);

  HWND box = WaitFor([&] { return MessageBoxOf(program.Id()); });
  ASSERT_NE(box, nullptr) << "no result box";
  EXPECT_EQ(TextOf(box), "Varnel 2.0");
  EXPECT_EQ(BoxText(box), "File patched successfully.");
  EXPECT_FALSE(IsWindowVisible(main)) << "the progress window stands in for it while the box is up";
  PostMessageW(box, WM_COMMAND, IDOK, 0);

  ASSERT_NE(WaitFor([&] { return IsWindowVisible(main) ? main : HWND{}; }), nullptr) << "the main window came back";
  EXPECT_EQ(ReadFile(scene.target), ApplyModel(original, patch));

  // The command removes its safety copy and its record after the main window is
  // back, within the same click, which the close request waits behind: once the
  // program has ended they must be gone, while just after the window's return
  // they may still be there.
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Ended(20), 0);
  EXPECT_EQ(scene.dir.Names(), (std::vector<std::string>{"game.smc", "hack.ips"})) << "nothing left beside them";
}

// Both programs tell the system that they take paths past MAX_PATH (260
// characters) where the machine allows it, and read the C library's paths as UTF-8.
TEST(VarnelExe, BothProgramsDeclareLongPathsAndUtf8) {
  std::wstring cli = ProgramPath();
  for (int up = 0; up < 2; ++up) cli.resize(cli.find_last_of(L"\\/"));
  cli += L"\\cli\\varnel-cli.exe";
  for (const std::wstring& program : {ProgramPath(), cli}) {
    SCOPED_TRACE(std::string(program.begin(), program.end()));
    const std::string manifest = ManifestOf(program);
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
  }
}

}  // namespace
