// Fuzz harness: UPS. The input's first byte picks the target size (0..127) and
// whether the input is the whole patch (odd) or only its hunks (even), which the
// harness wraps in a header for a 100-byte source and a footer with the right
// CRC32s. A small model XORs the hunks in memory, as the format notes say; a run
// of the wrapped patch must then give prOk with exactly the model's bytes when the
// model finds the hunks sound, and prBadPatch when it does not. A whole patch from the input is only held to a code ApplyPatch may return
// and to leaving nothing behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using namespace fuzz;

// The hunks XORed onto `source` (zeros past its end), cut or grown to
// `targetSize`; nullopt when they are not sound: a number cut short or past 64
// bits, a hunk without its zero, a changing byte past the target's size.
std::optional<Bytes> Model(const Bytes& source, size_t targetSize, const Bytes& hunks) {
  Bytes out = source;
  out.resize(std::max(source.size(), targetSize) + 1, '\0');
  size_t at = 0;
  uint64_t position = 0;
  while (at < hunks.size()) {
    const auto skip = ReadPatchNumber(hunks, at);
    if (!skip || position > targetSize || *skip > targetSize - position) return std::nullopt;
    position += *skip;
    for (;;) {
      if (at >= hunks.size()) return std::nullopt;
      const auto byte = static_cast<uint8_t>(hunks[at++]);
      if (byte == 0) break;
      if (position >= targetSize) return std::nullopt;
      out[position] = static_cast<char>(out[position] ^ byte);
      ++position;
    }
    ++position;
  }
  out.resize(targetSize);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunChecksummedPatch(data, size, "UPS1", {}, "HACK.UPS", Model);
}
