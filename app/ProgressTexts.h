// What the progress display shows for each progress event: a status line and, for a
// record, its number, size and offset in decimal and hexadecimal. Plain code shared
// by the progress window and the terminal's status line.
#pragma once

#include <cstdint>
#include <string>

struct ProgressTexts {
  std::string Msg;      // status text of the last event
  std::string PNum;     // record number, signed decimal
  std::string Size;     // record size, signed decimal
  std::string OffsDec;  // offset, signed decimal
  std::string OffsHex;  // "0x" + eight upper-case hex digits of the offset read as unsigned
};

// The status text of an event kind; null for a kind outside 0..3.
const char* StatusText(int32_t kind);

// "0x" followed by exactly eight upper-case hexadecimal digits.
std::string HexOffset(int32_t offset);

// Applies one event: the status text for every known kind, and the four number
// fields for a record. Returns false, changing nothing, for an unknown kind.
bool ApplyProgressEvent(ProgressTexts& texts, int32_t offset, int32_t size, int32_t number, int32_t kind);
