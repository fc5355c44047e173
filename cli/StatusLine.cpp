// Status line state and drawing. The per-event cost while the line is off is one
// test, and while it is on a coarse clock read: the texts are only formatted when a
// repaint is due.
#include "StatusLine.h"

#include <string>

#include "Console.h"
#include "PatchEngine.h"
#include "ProgressTexts.h"

namespace statusline {

namespace {

constexpr int64_t kRepaintIntervalNs = 100'000'000;

FILE* Terminal = nullptr;
size_t Columns = 0;         // 0 when the terminal does not say
int32_t Kind = -1;          // last known event kind
int32_t PaintedKind = -1;   // kind shown on screen, -1 before the first paint
bool HaveRecord = false;    // a record has been reported in this run
int32_t RecordNumber = 0;
int32_t RecordOffset = 0;
int64_t NextRepaintNs = 0;
size_t PaintedLength = 0;   // characters of the line now on screen
std::string StepLine;       // the long step under way; empty once an event follows
std::string Chain;          // which patch of several is under way (PatchOfText)
int32_t PaintedStep = -1;   // step shown on screen, -1 when none

void Paint() {
  std::string line = (StepLine.empty() ? std::string(StatusText(Kind)) : StepLine) + Chain;
  // As in the progress window, the last record's values stay beside the later
  // status texts ("Closing files...").
  if (HaveRecord) line += "  record " + std::to_string(RecordNumber) + "  offset " + HexOffset(RecordOffset);
  // A line that wrapped could no longer be rewritten in place with a carriage return.
  if (Columns > 1 && line.size() > Columns - 1) line.resize(Columns - 1);
  const size_t length = line.size();
  if (length < PaintedLength) line.append(PaintedLength - length, ' ');
  console::Write(Terminal, "\r" + line);
  PaintedLength = length;
  PaintedKind = Kind;
  NextRepaintNs = console::NowNs() + kRepaintIntervalNs;
}

}  // namespace

void Start(FILE* terminal) {
  Terminal = terminal;
  Columns = 0;
  Kind = PaintedKind = -1;
  StepLine.clear();
  Chain.clear();
  PaintedStep = -1;
  HaveRecord = false;
  NextRepaintNs = 0;
  PaintedLength = 0;
  if (terminal) Columns = console::Columns(terminal);
}

void Progress(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  if (!Terminal || !StatusText(kind)) return;
  Kind = kind;
  const bool stepShown = !StepLine.empty();
  StepLine.clear();
  PaintedStep = -1;
  if (kind == pePatch) Chain = PatchOfText(offset, size);
  if (kind == peRecord) {
    HaveRecord = true;
    RecordNumber = number;
    RecordOffset = offset;
  }
  if (stepShown || kind != PaintedKind || console::NowNs() >= NextRepaintNs) Paint();
}

void Step(int32_t step, int64_t done, int64_t total) {
  if (!Terminal || !StepText(step)) return;
  if (step == PaintedStep && done < total && console::NowNs() < NextRepaintNs) return;
  StepLine = StepStatus(step, done, total);
  PaintedStep = step;
  Paint();
}

void Clear() {
  if (!Terminal || PaintedLength == 0) return;
  console::Write(Terminal, "\r" + std::string(PaintedLength, ' ') + "\r");
  PaintedLength = 0;
  PaintedKind = -1;
  PaintedStep = -1;
}

}  // namespace statusline
