// VCDIFF patches (RFC 3284) assembled by hand for the tests: the format's
// integers, the default code table's instruction codes, windows with xdelta's
// Adler-32 of the output they are meant to make (zlib's adler32), sections
// compressed as xdelta compresses them with LZMA (by liblzma's encoder).
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <lzma.h>
#include <zlib.h>

namespace vcdiff {

using Bytes = std::string;

// Seven bits a byte, high first, the top bit on every byte but the last.
inline Bytes Int(uint64_t n) {
  Bytes out(1, static_cast<char>(n & 0x7F));
  for (n >>= 7; n; n >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (n & 0x7F)));
  return out;
}

// Instruction codes of the default table: ADD of 1..17 bytes and COPY of 4..18
// bytes carry their size in the code; other sizes follow it.
inline Bytes AddCode(uint64_t size) {
  return size >= 1 && size <= 17 ? Bytes(1, static_cast<char>(1 + size)) : Bytes(1, '\x01') + Int(size);
}
inline Bytes RunCode(uint64_t size) { return Bytes(1, '\x00') + Int(size); }
inline Bytes CopyCode(uint64_t size, int mode) {
  const int base = 19 + 16 * mode;
  return size >= 4 && size <= 18 ? Bytes(1, static_cast<char>(base + size - 3))
                                 : Bytes(1, static_cast<char>(base)) + Int(size);
}

constexpr uint8_t kSource = 0x01;
constexpr uint8_t kTarget = 0x02;
constexpr uint8_t kAdler = 0x04;

struct Window {
  uint8_t indicator = kAdler;  // kSource or kTarget with a segment
  uint64_t segmentSize = 0;
  uint64_t segmentAt = 0;
  Bytes output;                // what the window makes: its size and Adler-32
  Bytes data, inst, addr;
  uint8_t compressed = 0;      // the delta indicator
};

inline Bytes WindowBytes(const Window& w) {
  Bytes out(1, static_cast<char>(w.indicator));
  if (w.indicator & (kSource | kTarget)) out += Int(w.segmentSize) + Int(w.segmentAt);
  Bytes encoding = Int(w.output.size()) + Bytes(1, static_cast<char>(w.compressed)) + Int(w.data.size()) +
                   Int(w.inst.size()) + Int(w.addr.size());
  if (w.indicator & kAdler) {
    const auto a = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(w.output.data()), static_cast<uInt>(w.output.size())));
    for (int shift = 24; shift >= 0; shift -= 8) encoding += static_cast<char>(a >> shift & 0xFF);
  }
  encoding += w.data + w.inst + w.addr;
  return out + Int(encoding.size()) + encoding;
}

// xdelta's LZMA sections: per kind of section (data, instructions, addresses)
// one xz stream running on from window to window, each section a piece of it
// flushed at its end, after the decoded size.
class LzmaPieces {
 public:
  LzmaPieces() {
    for (lzma_stream& s : streams_) {
      s = LZMA_STREAM_INIT;
      if (lzma_easy_encoder(&s, 0, LZMA_CHECK_NONE) != LZMA_OK) throw std::bad_alloc();
    }
  }
  ~LzmaPieces() {
    for (lzma_stream& s : streams_) lzma_end(&s);
  }
  LzmaPieces(const LzmaPieces&) = delete;
  LzmaPieces& operator=(const LzmaPieces&) = delete;

  // `adjust` is added to the decoded size the section gives.
  Bytes Piece(int kind, const Bytes& bytes, int adjust = 0) {
    lzma_stream& s = streams_[kind];
    Bytes out(bytes.size() + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    s.avail_in = bytes.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    while (lzma_code(&s, LZMA_SYNC_FLUSH) == LZMA_OK) {
    }
    out.resize(out.size() - s.avail_out);
    return Int(static_cast<uint64_t>(static_cast<int64_t>(bytes.size()) + adjust)) + out;
  }

  // The window with the sections `which` names (bit 0 data, 1 instructions, 2
  // addresses) compressed.
  Window Compress(Window w, uint8_t which = 7) {
    w.compressed = which;
    if (which & 1) w.data = Piece(0, w.data);
    if (which & 2) w.inst = Piece(1, w.inst);
    if (which & 4) w.addr = Piece(2, w.addr);
    return w;
  }

 private:
  lzma_stream streams_[3];
};

// The magic and version, the header indicator with what it announces (`header`),
// then the windows.
inline Bytes Patch(const std::vector<Window>& windows, uint8_t indicator = 0, const Bytes& header = "") {
  Bytes out = Bytes("\xD6\xC3\xC4\x00", 4) + Bytes(1, static_cast<char>(indicator)) + header;
  for (const Window& w : windows) out += WindowBytes(w);
  return out;
}

}  // namespace vcdiff
