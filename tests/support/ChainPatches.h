// Chains of patches of every format for the tests of runs of several patches:
// each patch is built in code from the file the patches before it make, so that
// a patch read against the wrong file (the original instead of what the earlier
// patches made) fails its checks or makes another file.
#pragma once

#include <string>
#include <vector>

#include "TestFiles.h"

namespace chaintest {

using testfiles::Bytes;

enum class Kind { Ips, Ips32, Bps, Ups };

inline const char* Extension(Kind kind) {
  switch (kind) {
    case Kind::Ips: return ".ips";
    case Kind::Ips32: return ".ips";
    case Kind::Bps: return ".bps";
    case Kind::Ups: return ".ups";
  }
  return "";
}

inline Bytes BigEndian(uint64_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A step of a chain: the patch that turns `from` into `to`.
struct Step {
  Bytes patch;
  Bytes to;
};

// Each kind changes the file in its own way: the IPS patches write a few bytes
// at a place of their own, the BPS patch rotates the whole file (every byte is
// copied from its source at another offset), the UPS patch flips bytes of its
// source (every changed byte depends on the source's).
inline Step MakeStep(Kind kind, const Bytes& from, int position) {
  Bytes to = from;
  const size_t at = 64 * static_cast<size_t>(position) + 5;
  const Bytes mark = "step" + std::to_string(position);
  switch (kind) {
    case Kind::Ips: {
      to.replace(at, mark.size(), mark);
      return {testfiles::IpsBuilder().Plain(static_cast<uint32_t>(at), mark).Build(), to};
    }
    case Kind::Ips32: {
      to.replace(at, mark.size(), mark);
      return {"IPS32" + BigEndian(at, 4) + BigEndian(mark.size(), 2) + mark + "EEOF", to};
    }
    case Kind::Bps: {
      // SourceCopy of the second half to the front, then of the first half:
      // (length - 1) << 2 | 2, then the move from the source cursor (distance << 1,
      // | 1 backwards).
      const size_t half = from.size() / 2;
      to = from.substr(half) + from.substr(0, half);
      const Bytes actions = testfiles::PatchNumber((from.size() - half - 1) << 2 | 2) +
                            testfiles::PatchNumber(uint64_t{half} << 1) +
                            testfiles::PatchNumber((half - 1) << 2 | 2) +
                            testfiles::PatchNumber(uint64_t{from.size()} << 1 | 1);
      const Bytes body = "BPS1" + testfiles::PatchNumber(from.size()) + testfiles::PatchNumber(to.size()) +
                         testfiles::PatchNumber(0) + actions;
      return {testfiles::WithChecksums(body, from, to), to};
    }
    case Kind::Ups: {
      // One hunk: skip `at` bytes, then XOR bytes up to a zero byte (the byte
      // after them, unchanged).
      for (size_t i = 0; i < mark.size(); ++i) to[at + i] = static_cast<char>(from[at + i] ^ 0x5A);
      const Bytes hunk = testfiles::PatchNumber(at) + Bytes(mark.size(), '\x5A') + Bytes(1, '\0');
      const Bytes body = "UPS1" + testfiles::PatchNumber(from.size()) + testfiles::PatchNumber(to.size()) + hunk;
      return {testfiles::WithChecksums(body, from, to), to};
    }
  }
  return {};
}

// The chain of `kinds` from `original`: each patch and what it makes.
inline std::vector<Step> MakeChain(const std::vector<Kind>& kinds, const Bytes& original) {
  std::vector<Step> steps;
  Bytes from = original;
  for (size_t i = 0; i < kinds.size(); ++i) {
    steps.push_back(MakeStep(kinds[i], from, static_cast<int>(i) + 1));
    from = steps.back().to;
  }
  return steps;
}

// The patches of `steps` written in `dir` as p1.ips, p2.bps...; their paths in order.
inline std::vector<std::string> WriteChain(const testfiles::TempFolder& dir, const std::vector<Kind>& kinds,
                                           const std::vector<Step>& steps) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < steps.size(); ++i) {
    paths.push_back(dir / ("p" + std::to_string(i + 1) + Extension(kinds[i])));
    testfiles::WriteFile(paths.back(), steps[i].patch);
  }
  return paths;
}

}  // namespace chaintest
