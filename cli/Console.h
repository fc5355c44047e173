// What varnel-cli needs of its platform's terminal: its arguments as UTF-8, output
// written as UTF-8 text, the terminal's width and a cheap clock for the status
// line. One implementation per platform: ConsolePosix.cpp, ConsoleWindows.cpp.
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

// A monotonic clock in nanoseconds, good to a few milliseconds.
int64_t NowNs();

}  // namespace console
