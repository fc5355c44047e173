// What varnel-cli needs of its platform's terminal: its arguments as UTF-8, output
// written as UTF-8 text, the terminal's width and a cheap clock for the status
// line, and its requests to stop. One implementation per platform: ConsolePosix.cpp, ConsoleWindows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace console {

// Prepares standard output and standard error: on Windows they write bytes as
// they are (no "\n" turned into "\r\n" in files and pipes). Called first.
void Setup();

// The program's arguments, without the program name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// True when the stream is an interactive terminal (a console on Windows).
bool IsTerminal(FILE* stream);

// Columns of the terminal behind the stream; 0 when it does not say.
size_t Columns(FILE* stream);

// Writes UTF-8 text. Files and pipes receive the bytes unchanged; a Windows
// console receives it as Unicode, with the "\r\n" line ends it needs. The stream
// is flushed. False when the text could not be written.
bool Write(FILE* stream, const std::string& text);

// Makes the system's requests to stop (SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and the console being closed on Windows) call `stop` instead of ending
// the process, so that the run stops at its next safe point and puts the target
// back. `stop` must be safe to call from a signal handler or another thread.
void CatchStopRequests(void (*stop)());

// The exit status of a run stopped that way: 128 + the signal's number (on
// Windows the number of the signal C would raise for the event: SIGINT for
// Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for the rest).
int StopStatus();

// A monotonic clock in nanoseconds, good to a few milliseconds.
int64_t NowNs();

}  // namespace console
