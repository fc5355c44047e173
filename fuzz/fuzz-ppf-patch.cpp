// Fuzz harness: PPF. The input's first byte picks the version (its low two bits: 0
// for a whole patch from the input, else PPF1, PPF2 or PPF3) and, for the header
// the harness writes before the rest: PPF3's block check (bit 2), undo data (bit
// 3) and GI image type (bit 4); a block check that does not match the target (bit
// 5) and a PPF2 size that does not (bit 6). The rest is the records and perhaps a
// file_id.diz. A small model reads them as the PPF documents describe them: a run
// of a wrapped patch must give prBadPatch where the model finds the records
// unsound (before anything is written), else prWrongBase (target unchanged) where
// the header's check fails, else prOk with exactly the model's bytes. A whole patch
// from the input is only held to a code ApplyPatch may return and to leaving
// nothing behind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using namespace fuzz;

constexpr size_t kTargetSize = 40 * 1024;  // room for the block at 0x9320
// Writes beyond this are not modelled (a file of that size costs too much per run).
constexpr uint64_t kModelledEnd = 1 << 20;

// Made once: every run starts from the same file.
const Bytes& Target() {
  static const Bytes target = [] {
    Bytes bytes(kTargetSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
    return bytes;
  }();
  return target;
}

uint64_t Le(const Bytes& in, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(in[at + i]);
  return value;
}

Bytes LeBytes(uint64_t value, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

struct Outcome {
  bool sound = false;
  bool modelled = true;  // every write lies below kModelledEnd
  Bytes result;
};

// The records of `body` applied to `target`.
Outcome Model(int version, bool undo, const Bytes& body, const Bytes& target) {
  Outcome out;
  out.result = target;
  const Bytes begin = "@BEGIN_FILE_ID.DIZ";
  const Bytes end = "@END_FILE_ID.DIZ";
  size_t recordsEnd = body.size();
  bool diz = false;
  if (version > 1) {
    const size_t lengthBytes = version == 2 ? 4 : 2;
    const size_t trailer = end.size() + lengthBytes;
    if (body.size() >= begin.size() + trailer && body.compare(body.size() - trailer, end.size(), end) == 0) {
      const uint64_t text = Le(body, body.size() - lengthBytes, static_cast<int>(lengthBytes));
      if (text > body.size() - begin.size() - trailer) return out;
      recordsEnd = body.size() - trailer - text - begin.size();
      diz = true;
    }
  }
  const int offsetBytes = version == 3 ? 8 : 4;
  size_t at = 0;
  while (at < recordsEnd) {
    if (recordsEnd - at < static_cast<size_t>(offsetBytes) + 1) return out;
    const uint64_t offset = Le(body, at, offsetBytes);
    uint64_t size = static_cast<uint8_t>(body[at + offsetBytes]);
    at += offsetBytes + 1;
    const bool run = version == 1 && size == 0;
    char value = 0;
    if (run) {
      if (recordsEnd - at < 2) return out;
      value = body[at];
      size = static_cast<uint8_t>(body[at + 1]);
      at += 2;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX) - size) return out;
    const uint64_t data = run ? 0 : size * (undo ? 2 : 1);
    if (data > recordsEnd - at) return out;
    if (offset + size > kModelledEnd) {
      out.modelled = false;
    } else if (size > 0) {
      if (out.result.size() < offset + size) out.result.resize(offset + size, '\0');
      for (uint64_t i = 0; i < size; ++i) out.result[offset + i] = run ? value : body[at + i];
    }
    at += data;
  }
  if (diz && body.compare(recordsEnd, begin.size(), begin) != 0) return out;
  out.sound = true;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ResetFolders();
  const uint8_t flags = data[0];
  const int version = flags & 3;
  const bool blockCheck = version == 2 || (version == 3 && (flags & 4));
  const bool undo = version == 3 && (flags & 8);
  const bool gi = version == 3 && (flags & 16);
  const bool blockWrong = blockCheck && (flags & 32);
  const bool sizeWrong = version == 2 && (flags & 64);
  const Bytes body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Bytes& target = Target();
  Bytes patch = body;
  if (version != 0) {
    Bytes block = target.substr(gi ? 0x80A0 : 0x9320, 1024);
    if (blockWrong) block[size % 1024] ^= 1;
    patch = "PPF" + std::to_string(version) + "0" + Bytes(1, static_cast<char>(version - 1)) + Bytes(50, ' ');
    if (version == 2) patch += LeBytes(kTargetSize + (sizeWrong ? 1 : 0), 4) + block;
    if (version == 3) {
      patch += Bytes(1, gi ? '\1' : '\0') + Bytes(1, blockCheck ? '\1' : '\0') + Bytes(1, undo ? '\1' : '\0') +
               Bytes(1, '\0');
      if (blockCheck) patch += block;
    }
    patch += body;
  }
  const std::string targetPath = WorkFolder() + "/GAME.BIN";
  const std::string patchPath = InputFolder() + "/HACK.PPF";
  WriteBytes(targetPath, target);
  WriteBytes(patchPath, patch);
  const int32_t options = OptionsFor(size);
  int32_t records = 0;
  const int32_t code = RunApplyPatch(targetPath, patchPath, options, false, records);
  RequireOnlyRunFiles("GAME.BIN", options);
  if (version == 0) return 0;
  const Outcome model = Model(version, undo, body, target);
  // A write far out leaves a file too large to read back; it is not modelled.
  Bytes after;
  if (!model.sound || blockWrong || sizeWrong || model.modelled) {
    Require(ReadBytes(targetPath, after), "the target cannot be read");
  }
  if (!model.sound) {
    Require(code == prBadPatch, "a patch the model refuses gave code " + std::to_string(code));
    Require(after == target, "a refused patch changed the target");
  } else if (blockWrong || sizeWrong) {
    Require(code == prWrongBase, "a failed block check gave code " + std::to_string(code));
    Require(after == target, "a refused patch changed the target");
  } else if (model.modelled) {
    Require(code == prOk, "a sound patch gave code " + std::to_string(code));
    Require(after == model.result, "the target differs from the model");
  } else {
    // A write far out may meet the file system's limit.
    Require(code == prOk || code == prBadTarget, "a sound patch gave code " + std::to_string(code));
  }
  return 0;
}
