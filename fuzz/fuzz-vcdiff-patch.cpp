// Fuzz harness: VCDIFF. The input's first byte picks the window's size (0..127)
// and whether the rest is a whole patch (odd: it follows the magic) or the
// window's three sections (even: a byte giving the data's length, the data, a
// byte giving the instructions' length, the instructions, the addresses), which
// the harness wraps in a window over the whole 100-byte source. A small model
// decodes the sections as RFC 3284 says; the run must then give prOk with exactly
// the model's bytes when the model finds them sound (the window's Adler-32 is the
// model's result's), and prBadPatch when it does not. A whole patch is only held
// to a code ApplyPatch may return and to leaving nothing behind.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <zlib.h>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using namespace fuzz;

struct Half {
  int kind;  // 0 none, 1 ADD, 2 RUN, 3 COPY
  int size;
  int mode;
};

// The default code table, entry `code`, as RFC 3284 section 5.6 lists it.
void Decode(int code, Half& first, Half& second) {
  first = second = {0, 0, 0};
  if (code == 0) { first = {2, 0, 0}; return; }
  if (code <= 18) { first = {1, code - 1, 0}; return; }
  if (code <= 162) {
    const int mode = (code - 19) / 16, n = (code - 19) % 16;
    first = {3, n == 0 ? 0 : n + 3, mode};
    return;
  }
  if (code <= 234) {
    const int mode = (code - 163) / 12, n = (code - 163) % 12;
    first = {1, n / 3 + 1, 0};
    second = {3, n % 3 + 4, mode};
    return;
  }
  if (code <= 246) {
    const int n = code - 235;
    first = {1, n % 4 + 1, 0};
    second = {3, 4, 6 + n / 4};
    return;
  }
  first = {3, 4, code - 247};
  second = {1, 1, 0};
}

std::optional<uint64_t> Integer(const Bytes& in, size_t& at) {
  uint64_t value = 0;
  for (;;) {
    if (at >= in.size() || value > (UINT64_MAX >> 7)) return std::nullopt;
    const auto byte = static_cast<unsigned char>(in[at++]);
    value = value << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) return value;
  }
}

std::optional<Bytes> Model(const Bytes& source, size_t size, const Bytes& data, const Bytes& inst, const Bytes& addr) {
  Bytes out;
  size_t d = 0, i = 0, a = 0;
  uint64_t near[4] = {0, 0, 0, 0};
  int next = 0;
  uint64_t same[768] = {};
  while (i < inst.size()) {
    Half halves[2];
    Decode(static_cast<unsigned char>(inst[i++]), halves[0], halves[1]);
    for (const Half& h : halves) {
      if (h.kind == 0) continue;
      uint64_t n = static_cast<uint64_t>(h.size);
      if (n == 0) {
        const auto read = Integer(inst, i);
        if (!read) return std::nullopt;
        n = *read;
      }
      if (n > size - out.size()) return std::nullopt;
      if (h.kind == 1) {
        if (n > data.size() - d) return std::nullopt;
        out += data.substr(d, n);
        d += n;
      } else if (h.kind == 2) {
        if (d >= data.size()) return std::nullopt;
        out += Bytes(n, data[d++]);
      } else {
        const uint64_t here = source.size() + out.size();
        uint64_t at = 0;
        if (h.mode >= 6) {
          if (a >= addr.size()) return std::nullopt;
          at = same[(h.mode - 6) * 256 + static_cast<unsigned char>(addr[a++])];
        } else {
          const auto read = Integer(addr, a);
          if (!read) return std::nullopt;
          if (h.mode == 0) at = *read;
          else if (h.mode == 1) {
            if (*read > here) return std::nullopt;
            at = here - *read;
          } else {
            at = near[h.mode - 2] + *read;
            if (at < *read) return std::nullopt;
          }
        }
        if (at >= here) return std::nullopt;
        near[next] = at;
        next = (next + 1) % 4;
        same[at % 768] = at;
        for (uint64_t k = 0; k < n; ++k, ++at) {
          out += at < source.size() ? source[at] : out[at - source.size()];
        }
      }
    }
  }
  if (out.size() != size || d != data.size() || a != addr.size()) return std::nullopt;
  return out;
}

Bytes Int(uint64_t n) {
  Bytes out(1, static_cast<char>(n & 0x7F));
  for (n >>= 7; n; n >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (n & 0x7F)));
  return out;
}

// `length` bytes of `in` from `at` on, fewer where it ends.
Bytes Take(const Bytes& in, size_t& at, size_t length) {
  const Bytes part = in.substr(std::min(at, in.size()), length);
  at += part.size();
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  ResetFolders();
  const Bytes input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const size_t targetSize = bytes[0] >> 1;
  const bool whole = bytes[0] & 1;
  const Bytes source = PatchSource100();
  Bytes patch = Bytes("\xD6\xC3\xC4\x00", 4);
  std::optional<Bytes> result;
  if (whole) {
    patch += input;
  } else {
    size_t at = 0;
    const Bytes dataLength = Take(input, at, 1);
    const Bytes data = Take(input, at, dataLength.empty() ? 0 : static_cast<unsigned char>(dataLength[0]));
    const Bytes instLength = Take(input, at, 1);
    const Bytes inst = Take(input, at, instLength.empty() ? 0 : static_cast<unsigned char>(instLength[0]));
    const Bytes addr = input.substr(std::min(at, input.size()));
    result = Model(source, targetSize, data, inst, addr);
    const Bytes made = result ? *result : Bytes();
    const auto adler = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(made.data()), static_cast<uInt>(made.size())));
    Bytes encoding = Int(targetSize) + Bytes(1, '\0') + Int(data.size()) + Int(inst.size()) + Int(addr.size());
    for (int shift = 24; shift >= 0; shift -= 8) encoding += static_cast<char>(adler >> shift & 0xFF);
    encoding += data + inst + addr;
    // No header flags; a window over the whole source with xdelta's Adler-32.
    patch += Bytes(1, '\0') + Bytes(1, '\x05') + Int(source.size()) + Int(0) + Int(encoding.size()) + encoding;
  }
  return RunModelledPatch(source, patch, "HACK.XDELTA", OptionsFor(size), whole, result);
}
