// The program's start-up: the steps of the entry point, runnable from tests.
#pragma once

// Initialises the application object, titles it, creates Form1, AboutDlg and
// PatchDialog in that order and runs until the main window is closed. An
// exception that escapes is shown by the application object. Returns 0.
// Needs the toolkit started (QApplication with the Qt layer) and a TApplication.
int VarnelMain();
