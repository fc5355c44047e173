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
  using namespace fuzz;
  if (size == 0) return 0;
  ResetFolders();
  const Bytes input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t targetSize = data[0] >> 1;
  const bool whole = data[0] & 1;
  const Bytes source = PatchSource100();
  const std::optional<Bytes> model = whole ? std::nullopt : Model(source, targetSize, input);
  Bytes patch = input;
  if (!whole) {
    patch = "BPS1" + PatchNumber(source.size()) + PatchNumber(targetSize) + PatchNumber(0) + input + LittleEndian32(Crc32(source)) +
            LittleEndian32(model ? Crc32(*model) : 0);
    patch += LittleEndian32(Crc32(patch));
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
