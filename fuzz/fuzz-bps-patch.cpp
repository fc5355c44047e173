// Fuzz harness: BPS. The input's first byte picks the target size (0..255) and
// whether the input is the whole patch (odd) or only its actions (even), which the
// harness wraps in a header for a 100-byte source and a footer with the right
// CRC32s. A small model applies the actions in memory, as the format notes say;
// a run of the wrapped patch must then give prOk with exactly the model's bytes
// when the model finds the actions sound, and prBadPatch when it does not. A whole
// patch from the input is only held to a code ApplyPatch may return and to leaving
// nothing behind.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using fuzz::Bytes;

Bytes Source() {
  Bytes source;
  for (int i = 0; i < 100; ++i) source.push_back(static_cast<char>(i * 7 + 3));
  return source;
}

Bytes Number(uint64_t n) {
  Bytes out;
  for (;;) {
    const auto low = static_cast<char>(n & 0x7F);
    n >>= 7;
    if (n == 0) return out + static_cast<char>(0x80 | low);
    out += low;
    --n;
  }
}

uint32_t Crc(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

Bytes Le(uint32_t v) {
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Reads a number from `in` at `at`; nullopt when cut short or past 64 bits.
std::optional<uint64_t> Read(const Bytes& in, size_t& at) {
  uint64_t value = 0, shift = 1;
  for (int i = 0; i < 10 && at < in.size(); ++i) {
    const auto byte = static_cast<uint8_t>(in[at++]);
    const unsigned __int128 next = static_cast<unsigned __int128>(value) + static_cast<unsigned __int128>(byte & 0x7F) * shift;
    if (next > UINT64_MAX) return std::nullopt;
    value = static_cast<uint64_t>(next);
    if (byte & 0x80) return value;
    if (i == 9 || static_cast<unsigned __int128>(value) + (static_cast<unsigned __int128>(shift) << 7) > UINT64_MAX) {
      return std::nullopt;
    }
    shift <<= 7;
    value += shift;
  }
  return std::nullopt;
}

// The actions applied to `source`; nullopt when they are not sound.
std::optional<Bytes> Model(const Bytes& source, size_t targetSize, const Bytes& actions) {
  Bytes out;
  size_t at = 0;
  int64_t sourceAt = 0, targetAt = 0;
  while (at < actions.size()) {
    const auto data = Read(actions, at);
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
        const auto move = Read(actions, at);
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
  using namespace fuzz;
  if (size == 0) return 0;
  ResetFolders();
  const Bytes input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t targetSize = data[0] >> 1;
  const bool whole = data[0] & 1;
  const Bytes source = Source();
  const std::optional<Bytes> model = whole ? std::nullopt : Model(source, targetSize, input);
  Bytes patch = input;
  if (!whole) {
    patch = "BPS1" + Number(source.size()) + Number(targetSize) + Number(0) + input + Le(Crc(source)) +
            Le(model ? Crc(*model) : 0);
    patch += Le(Crc(patch));
  }
  const std::string target = WorkFolder() + "/GAME.BIN";
  const std::string patchPath = InputFolder() + "/HACK.BPS";
  WriteBytes(target, source);
  WriteBytes(patchPath, patch);
  const int32_t options = OptionsFor(size);
  int32_t records = 0;
  const int32_t code = RunApplyPatch(target, patchPath, options, false, records);
  RequireOnlyRunFiles("GAME.BIN", options);
  if (whole) return 0;
  if (model) {
    // A patch whose result is its source is the right base before it is patched.
    Require(code == prOk, "a sound patch gave code " + std::to_string(code));
    Bytes after;
    Require(ReadBytes(target, after) && after == *model, "the target differs from the model");
  } else {
    Require(code == prBadPatch, "a patch the model refuses gave code " + std::to_string(code));
  }
  return 0;
}
