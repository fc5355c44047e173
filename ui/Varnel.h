// The program's start-up: the steps of the entry point, runnable from tests.
#pragma once

// Initialises the application object, titles it, creates Form1, AboutDlg and
// PatchDialog in that order and runs until the main window is closed. An
// exception that escapes is shown by the application object. Returns 0.
// Needs the toolkit started (QApplication with the Qt layer) and a TApplication.
int VarnelMain();

// The start-up up to the message loop, as VarnelMain does it and as the tools
// and tests that run the real windows need it: the application object
// initialised and titled, then Form1 (the main window), AboutDlg and
// PatchDialog made, hidden.
void CreateVarnelWindows();
