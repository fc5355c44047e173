// The LZMA secondary compression xdelta applies to a VCDIFF window's sections:
// each kind of section (data, instructions, addresses) is one xz stream that runs
// on from window to window, every window's section a flushed piece of it. Kept
// apart from the reader so that liblzma stays behind one small interface.
#pragma once

#include <cstddef>
#include <memory>

namespace engine {

class LzmaSections {
 public:
  LzmaSections();
  ~LzmaSections();
  LzmaSections(const LzmaSections&) = delete;
  LzmaSections& operator=(const LzmaSections&) = delete;

  // Decodes the next piece of stream `kind` (0..2): all `inSize` bytes of `in`
  // must give exactly `outSize` bytes into `out`. False, with the failure cause
  // set, for a damaged stream, one that ends before `outSize` bytes or goes on
  // past them, or one that needs more memory than a run allows.
  bool Decode(int kind, const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize);

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

}  // namespace engine
