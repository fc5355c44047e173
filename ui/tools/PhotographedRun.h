// What both screenshot tools do the same, whatever draws the windows: the patch
// command run on a big sample as the "&Patch!" button runs it, with a picture
// of the progress window when it is first drawn, halfway through each long step
// and halfway through the records.
#pragma once

#include <string>

#include "vcl/Forms.h"

// Takes the picture of a window that is on screen, under the file name given.
using ShootWindow = void (*)(TForm& window, const char* name);

// A patch of many three-byte records spread over the first MiB.
std::string LongPatch();

// Runs the command on the paths and options in Form1, the progress window
// photographed with `shoot` as it goes; the modal runner in use answers the box.
void RunPhotographedPatch(ShootWindow shoot);
