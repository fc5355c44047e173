#include "LzmaSections.h"

#include <lzma.h>

#include <cstdint>

#include "FailureCause.h"

namespace engine {

namespace {

// xdelta's own dictionaries are small; a stream that asks for more than this is
// refused rather than allowed to take the memory of a run of bounded size.
constexpr uint64_t kMemoryLimit = 16 * 1024 * 1024;

const char* const kKinds[3] = {"data", "instructions", "addresses"};

}  // namespace

struct LzmaSections::Streams {
  lzma_stream stream[3] = {LZMA_STREAM_INIT, LZMA_STREAM_INIT, LZMA_STREAM_INIT};
  bool started[3] = {false, false, false};
  ~Streams() {
    for (int kind = 0; kind < 3; ++kind) {
      if (started[kind]) lzma_end(&stream[kind]);
    }
  }
};

LzmaSections::LzmaSections() : streams_(std::make_unique<Streams>()) {}
LzmaSections::~LzmaSections() = default;

bool LzmaSections::Decode(int kind, const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize) {
  const std::string name = kKinds[kind];
  lzma_stream& stream = streams_->stream[kind];
  if (!streams_->started[kind]) {
    if (lzma_stream_decoder(&stream, kMemoryLimit, 0) != LZMA_OK) {
      SetFailureCause("the LZMA decoder cannot be started");
      return false;
    }
    streams_->started[kind] = true;
  }
  stream.next_in = in;
  stream.avail_in = inSize;
  stream.next_out = out;
  stream.avail_out = outSize;
  // Runs until every byte of the piece is taken or nothing moves any more.
  for (;;) {
    const size_t inBefore = stream.avail_in;
    const size_t outBefore = stream.avail_out;
    const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
    if (ret == LZMA_MEMLIMIT_ERROR) {
      SetFailureCause("the LZMA " + name + " section needs more than 16 MiB of memory to decode");
      return false;
    }
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
      SetFailureCause("the LZMA " + name + " section is damaged");
      return false;
    }
    if (ret == LZMA_STREAM_END || stream.avail_in == 0) break;
    if (stream.avail_in == inBefore && stream.avail_out == outBefore) break;
  }
  if (stream.avail_out != 0) {
    SetFailureCause("the LZMA " + name + " section ends before the size it gives");
    return false;
  }
  if (stream.avail_in != 0) {
    SetFailureCause("the LZMA " + name + " section goes on past the size it gives");
    return false;
  }
  return true;
}

}  // namespace engine
