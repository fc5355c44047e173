// Windows only: varnel-cli started with CreateProcessW, both output streams on
// pipes read by two threads. The program's path is given relative to the test
// program's own folder (the build's layout), so no host path is needed.
#include "CliRunner.h"

#include <stdexcept>
#include <thread>

#include <windows.h>

namespace {

// Converts UTF-8 to UTF-16. A buffer of one unit per input byte is always enough, and it is cut to
// the count the call returns, so a failed conversion (0) gives an empty string.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted when empty or holding
// blanks or quotes; backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument is quoted because left bare it would disappear from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself. For example,
    // a\" becomes a, three backslashes, then the quote.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring ProgramPath() {
  wchar_t self[MAX_PATH];
  DWORD size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, size);
  // The folder keeps its trailing separator. With no separator at all, npos + 1 wraps to 0 and the
  // folder is empty.
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + Wide(VARNEL_CLI);
}

// Reads until ReadFile fails or returns nothing, which happens once every write end is closed. The
// function closes the handle it is given.
void ReadAll(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
  ::CloseHandle(pipe);
}

}  // namespace

Outcome RunCli(const testfiles::TempFolder& folder, std::vector<std::string> args) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = ProgramPath();
  std::wstring commandLine = Quoted(program);
  for (const auto& arg : args) commandLine += L" " + Quoted(Wide(arg));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process = {};
  const std::wstring workingFolder = Wide(folder.path());
  // Handle inheritance is on so the two write ends reach the child. The command line is passed as
  // a writable buffer because CreateProcessW may change it.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        workingFolder.c_str(), &startup, &process)) {
    throw std::runtime_error("CreateProcess failed for varnel-cli.exe");
  }
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  // The parent's copies of the write ends were closed above; otherwise these reads would never
  // reach an end.
  Outcome outcome;
  // Standard error is read on its own thread so a child blocked on a full error pipe cannot stall
  // the read of standard output.
  std::thread errReader(ReadAll, errRead, &outcome.err);
  ReadAll(outRead, &outcome.out);
  errReader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  // The exit code is stored as the child gave it; there is no 128 + signal mapping here.
  outcome.status = static_cast<int>(code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return outcome;
}
