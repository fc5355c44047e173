#include "ProgressTexts.h"

#include <cstdio>

#include "PatchEngine.h"

const char* StatusText(int32_t kind) {
  switch (kind) {
    case peBackup: return "Making backup of the file...";
    case peRecord: return "Patching in progress...";
    case peOpening: return "Opening files...";
    case peClosing: return "Closing files...";
    default: return nullptr;
  }
}

std::string HexOffset(int32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(offset));
  return text;
}

bool ApplyProgressEvent(ProgressTexts& texts, int32_t offset, int32_t size, int32_t number, int32_t kind) {
  const char* status = StatusText(kind);
  if (!status) return false;
  texts.Msg = status;
  if (kind == peRecord) {
    texts.PNum = std::to_string(number);
    texts.Size = std::to_string(size);
    texts.OffsDec = std::to_string(offset);
    texts.OffsHex = HexOffset(offset);
  }
  return true;
}
