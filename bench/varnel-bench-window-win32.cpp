// The progress window's cost per record on the Win32 layer, under Wine or on
// Windows: a patch of many small records applied while the real progress window
// is shown, once with PatchProgress filling and painting it and once with a
// callback that does nothing, alternated over several rounds in one process so
// that both see the same machine. Prints the medians and the extra time per record.
//   varnel-bench-window-win32 [RECORDS] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PatchDlg.h"
#include "PatchEngine.h"
#include "VarnelVersion.h"
#include "Win32Access.h"
#include "vcl/Forms.h"

namespace {

void EmptyCallback(int32_t, int32_t, int32_t, int32_t) {}

// Three-byte records spread over a 1 MiB target.
std::string Records(int count) {
  std::string patch("PATCH");
  for (int i = 0; i < count; ++i) {
    const int offset = (i * 5) % (1 << 20);
    const char record[] = {static_cast<char>(offset >> 16), static_cast<char>(offset >> 8),
                           static_cast<char>(offset), 0, 3, 'a', 'b', 'c'};
    patch.append(record, sizeof record);
  }
  return patch + "EOF";
}

double SecondsFor(const std::string& target, const std::string& patch, ProgressCallback callback) {
  std::vector<char> targetPath(target.begin(), target.end());
  targetPath.push_back('\0');
  std::vector<char> patchPath(patch.begin(), patch.end());
  patchPath.push_back('\0');
  const auto start = std::chrono::steady_clock::now();
  const PatchResult result = ApplyPatch(targetPath.data(), patchPath.data(), 0, callback);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != prOk) {
    std::fprintf(stderr, "varnel-bench-window-win32: the run failed (%d)\n", static_cast<int>(result));
    std::exit(1);
  }
  return took.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string target = std::string(folder) + "varnel-bench-target.bin";
  const std::string patch = std::string(folder) + "varnel-bench-records.ips";
  std::ofstream(target, std::ios::binary) << std::string(1 << 20, '\0');
  std::ofstream(patch, std::ios::binary) << Records(records);

  TApplication application;
  Application->Initialize();
  Application->SetTitle(VARNEL_PRODUCT);
  Application->CreateForm(PatchDialog);
  // As the patch command does it: shown (its fields cleared) before the run, in
  // both measurements, so that they differ only in the callback.
  PatchDialog->Show();
  PumpPaints();

  std::vector<double> filled, empty;
  for (int round = 0; round < rounds; ++round) {
    filled.push_back(SecondsFor(target, patch, PatchProgress));
    empty.push_back(SecondsFor(target, patch, EmptyCallback));
  }
  const double window = Median(filled);
  const double baseline = Median(empty);
  std::printf("%d records, %d rounds: window %.1f ms, empty callback %.1f ms, %.2fx, %.2f us/record extra\n",
              records, rounds, window * 1e3, baseline * 1e3, window / baseline, (window - baseline) * 1e6 / records);
  DeleteFileA(target.c_str());
  DeleteFileA(patch.c_str());
  return 0;
}
