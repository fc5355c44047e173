// The terminal on Windows. Arguments are taken from the UTF-16 command line and
// text for a console goes through WriteConsoleW, so neither depends on the code
// page; files and pipes get the UTF-8 bytes as they are, in binary mode.
#include "Console.h"

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace console {

namespace {

std::string Narrow(const wchar_t* wide) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

// The console behind the stream, or null when it goes to a file or a pipe.
HANDLE ConsoleOf(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

void Setup() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool IsTerminal(FILE* stream) { return ConsoleOf(stream) != nullptr; }

size_t Columns(FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool Write(FILE* stream, const std::string& text) {
  HANDLE console = ConsoleOf(stream);
  if (!console) {
    bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && ok;
  }
  std::fflush(stream);
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  if (lines.empty()) return true;
  int size = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0);
  if (size <= 0) return false;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), wide.data(), size);
  DWORD written = 0;
  return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
         written == wide.size();
}

namespace {

// The signal number of the event that asked the run to stop, 0 while none has.
std::atomic<int> StopSignal{0};
void (*OnStop)() = nullptr;

// Runs on a thread of its own that the system starts for the event. Returning
// TRUE keeps the process alive so that the run can stop at its next safe point;
// for the console being closed Windows ends the process a few seconds later
// whatever this returns, which the next run's recovery covers.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
  int none = 0;
  StopSignal.compare_exchange_strong(none, signal);
  if (OnStop) OnStop();
  return TRUE;
}

}  // namespace

void CatchStopRequests(void (*stop)()) {
  OnStop = stop;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopStatus() {
  const int signal = StopSignal.load();
  return 128 + (signal ? signal : SIGINT);
}

int64_t NowNs() { return static_cast<int64_t>(::GetTickCount64()) * 1'000'000; }

}  // namespace console
