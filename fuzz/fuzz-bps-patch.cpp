// Fuzz harness: BPS. The input's first byte picks the target size (0..255) and
// whether the input is the whole patch (odd) or only its actions (even), which the
// harness wraps in a header for a 100-byte source and a footer with the right
// CRC32s. A small model applies the actions in memory, as the format notes say;
// a run of the wrapped patch must then give prOk with exactly the model's bytes
// when the model finds the actions sound, and prBadPatch when it does not. A whole
// patch from the input is only held to a code ApplyPatch may return and to leaving
// nothing behind.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using namespace fuzz;

// The actions applied to `source`; nullopt when they are not sound.
std::optional<Bytes> Model(const Bytes& source, size_t targetSize, const Bytes& actions) {
  Bytes out;
  size_t at = 0;
  int64_t sourceAt = 0, targetAt = 0;
  while (at < actions.size()) {
    const auto data = ReadPatchNumber(actions, at);
    if (!data) return std::nullopt;
    const uint64_t length = (*data >> 2) + 1;
    if (length > targetSize - out.size()) return std::nullopt;
    switch (*data & 3) {
      case 0:
        if (out.size() + length > source.size()) return std::nullopt;
        out += source.substr(out.size(), length);
        break;
      case 1:
        if (length > actions.size() - at) return std::nullopt;
        out += actions.substr(at, length);
        at += length;
        break;
      default: {
        const auto move = ReadPatchNumber(actions, at);
        if (!move || (*move >> 1) > 1000000) return std::nullopt;
        int64_t& position = (*data & 3) == 2 ? sourceAt : targetAt;
        position += (*move & 1) ? -static_cast<int64_t>(*move >> 1) : static_cast<int64_t>(*move >> 1);
        if (position < 0) return std::nullopt;
        if ((*data & 3) == 2) {
          if (static_cast<uint64_t>(position) + length > source.size()) return std::nullopt;
          out += source.substr(static_cast<size_t>(position), length);
        } else {
          if (static_cast<size_t>(position) >= out.size()) return std::nullopt;
          for (uint64_t i = 0; i < length; ++i) out.push_back(out[static_cast<size_t>(position + i)]);
        }
        position += static_cast<int64_t>(length);
      }
    }
  }
  if (out.size() != targetSize) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No metadata: its size field is zero.
  return fuzz::RunChecksummedPatch(data, size, "BPS1", fuzz::PatchNumber(0), "HACK.BPS", Model);
}
