// The live status line of a terminal run: status text, record number and offset in
// hex, drawn on one line of standard error and repainted in place. The engine's
// callback carries no context, so the line's state is module-level, like the
// progress window it stands in for.
#pragma once

#include <cstdint>
#include <cstdio>

namespace statusline {

// Draws the line on `terminal` from now on; null switches it off. Called before a
// run, never during one.
void Start(FILE* terminal);

// The progress callback of a terminal run. A change of status is drawn at once;
// record events are drawn at most about ten times a second, since a patch can
// bring hundreds of thousands of them and a terminal cannot keep up.
void Progress(int32_t offset, int32_t size, int32_t number, int32_t kind);

// How far a long step has come (safety copy, backup, ZIP extraction,
// re-compression, restore): the step's text and its percentage, drawn like
// record events, at most about ten times a second.
void Step(int32_t step, int64_t done, int64_t total);

// Wipes the line, when one is shown, so that the next message starts on a clean
// line. Harmless when nothing is shown.
void Clear();

}  // namespace statusline
