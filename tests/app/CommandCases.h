// Real files that make the patch command end with each result code the engine
// can return, for the command's tests and the main window's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"

struct CommandCase {
  const char* name;
  int32_t code;
  std::string target;  // paths inside the test's folder
  std::string patch;
  PatchOptions options;
  testfiles::Bytes before;  // the target's content before the run
  testfiles::Bytes after;   // its content after a successful run
  // The patch must disappear once the command has checked that it exists
  // (the test removes it when the run begins).
  bool removePatchOnRun = false;
  // The cause the failure's message ends with ("\n" and the reason), if any.
  std::string cause;
};

// Writes the files of the case `code` (prOk or one of the failure codes) into
// `dir`. prLogFailed has no case: the engine never returns it.
CommandCase MakeCommandCase(const testfiles::TempFolder& dir, int32_t code);

// Every code that has a case: prOk first, then the failures.
const std::vector<int32_t>& CommandCaseCodes();

// Writes down what the user would see, in order.
class RecordingView : public PatchCommandView {
 public:
  std::vector<std::string> calls;
  std::function<void()> onBegin;
  std::function<void()> onBox;
  // Each long step once, with the last report seen: "backup 100/100".
  std::vector<std::string> steps;

  void ShowError(const std::string& message) override {
    calls.push_back("error: " + message);
    if (onBox) onBox();
  }
  void ShowSuccess(const std::string& message) override {
    calls.push_back("success: " + message);
    if (onBox) onBox();
  }
  void ShowStep(int32_t step, int64_t done, int64_t total) override {
    const std::string name = StepName(step);
    const std::string report = name + " " + std::to_string(done) + "/" + std::to_string(total);
    if (steps.empty() || steps.back().compare(0, name.size() + 1, name + " ") != 0) {
      steps.push_back(report);
    } else {
      steps.back() = report;
    }
    // Steps run while the progress window is up, never before it or after it.
    if (calls.empty() || calls.back() == "end") calls.push_back("step outside the run");
  }
  static std::string StepName(int32_t step) {
    switch (step) {
      case skSafetyCopy: return "safety-copy";
      case skBackup: return "backup";
      case skExtract: return "extract";
      case skCompress: return "compress";
      case skRestore: return "restore";
      case skSave: return "save";
      case skChecksum: return "checksum";
      default: return "step " + std::to_string(step);
    }
  }
  void BeginRun() override {
    calls.push_back("begin");
    if (onBegin) onBegin();
  }
  void EndRun() override { calls.push_back("end"); }
};


// Runs the case through the real command, recording the engine's events.
CommandResult RunCase(const CommandCase& c, RecordingView& view, CommandFiles& files);
