// VCDIFF (RFC 3284) as xdelta3 writes it. After the magic and version, a header
// indicator announces a secondary compressor (its id), a custom instruction code
// table (refused: xdelta never writes one) and xdelta's application header
// (skipped). Then windows, each building the next stretch of the target:
//   a source segment, read from the original (VCD_SOURCE) or from the target
//   already written (VCD_TARGET), followed in one address space by the window's
//   own output;
//   three sections: data (the bytes of ADD and RUN), instructions (indexes into
//   the default code table, sizes) and addresses (COPY's, through the near and
//   same caches), each perhaps compressed by the secondary compressor;
//   xdelta's Adler-32 of the window's output, checked once it is written.
// The patch carries no checksum of the whole file it was made for: a window whose
// Adler-32 does not match tells that the file is probably not that file.
//
// In place: the output goes out front to back, so at the write position the
// target still holds the original's bytes. Output equal to them is not written
// (a COPY from the source at the same position, as xdelta makes for every
// unchanged stretch, never is), which leaves the bytes written after the safety
// copy close to the bytes that change.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "FailureCause.h"
#include "LzmaSections.h"
#include "OriginalFile.h"
#include "PatchChecks.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "RecordWriter.h"
#include "RunControl.h"
#include "ZipPatchSource.h"

namespace engine {

namespace {

// Header indicator bits.
constexpr uint8_t kDecompress = 0x01;
constexpr uint8_t kCodeTable = 0x02;
constexpr uint8_t kAppHeader = 0x04;
// Window indicator bits (VCD_ADLER32 is xdelta's).
constexpr uint8_t kFromSource = 0x01;
constexpr uint8_t kFromTarget = 0x02;
constexpr uint8_t kAdler32 = 0x04;
// Secondary compressor ids as xdelta3 writes them.
constexpr int kDjw = 1;
constexpr int kLzma = 2;
constexpr int kFgk = 16;

// A window's sections are held in memory while its instructions run: xdelta's
// windows are 8 MiB by default and at most 16 MiB; a window asking for more is
// refused rather than allowed to take the memory of a run of bounded size.
constexpr uint64_t kMaxSections = 32 * 1024 * 1024;
// Window and segment sizes are 32-bit numbers in the format's encoders.
constexpr uint64_t kMaxWindow = UINT32_MAX;

constexpr size_t kPart = 1 << 16;
// One part of an instruction's output, the original's bytes at the same place,
// and the repeating pattern of a COPY overlapping its own output. Kept for the
// program's lifetime so that the instructions never allocate.
unsigned char Out[kPart];
unsigned char Here[kPart];
unsigned char Pattern[kPart];

enum Kind : uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };

struct Instruction {
  Kind kind;
  uint8_t size;
  uint8_t mode;
};

struct Code {
  Instruction first;
  Instruction second;
};

// The default instruction code table of RFC 3284, section 5.6.
struct CodeTable {
  Code codes[256];
  CodeTable() {
    int i = 0;
    codes[i++] = {{kRun, 0, 0}, {kNoop, 0, 0}};
    for (int size = 0; size <= 17; ++size) codes[i++] = {{kAdd, static_cast<uint8_t>(size), 0}, {kNoop, 0, 0}};
    for (int mode = 0; mode < 9; ++mode) {
      codes[i++] = {{kCopy, 0, static_cast<uint8_t>(mode)}, {kNoop, 0, 0}};
      for (int size = 4; size <= 18; ++size) {
        codes[i++] = {{kCopy, static_cast<uint8_t>(size), static_cast<uint8_t>(mode)}, {kNoop, 0, 0}};
      }
    }
    for (int mode = 0; mode < 9; ++mode) {
      const int copyMax = mode < 6 ? 6 : 4;
      for (int add = 1; add <= 4; ++add) {
        for (int copy = 4; copy <= copyMax; ++copy) {
          codes[i++] = {{kAdd, static_cast<uint8_t>(add), 0},
                        {kCopy, static_cast<uint8_t>(copy), static_cast<uint8_t>(mode)}};
        }
      }
    }
    for (int mode = 0; mode < 9; ++mode) {
      codes[i++] = {{kCopy, 4, static_cast<uint8_t>(mode)}, {kAdd, 1, 0}};
    }
  }
};

const CodeTable kDefaultTable;

PatchResult Bad(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

std::string Number(uint64_t n) { return std::to_string(n); }

// The format's integers: seven bits a byte, high first, the top bit set on every
// byte but the last. False, with a cause, when cut short or larger than 64 bits.
bool ReadInteger(uint64_t& value, const char* where, uint64_t* counted = nullptr) {
  value = 0;
  for (;;) {
    unsigned char byte;
    if (!ReadPatch(&byte, 1)) {
      SetFailureCause(std::string("the patch ends inside ") + where);
      return false;
    }
    if (counted) ++*counted;
    if (value > (UINT64_MAX >> 7)) {
      SetFailureCause(std::string("a number in ") + where + " is larger than 64 bits");
      return false;
    }
    value = value << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) return true;
  }
}

// The same integers from a section held in memory.
struct Section {
  const unsigned char* at = nullptr;
  const unsigned char* end = nullptr;
  bool Integer(uint64_t& value) {
    value = 0;
    for (;;) {
      if (at == end || value > (UINT64_MAX >> 7)) return false;
      const unsigned char byte = *at++;
      value = value << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) return true;
    }
  }
  size_t Left() const { return static_cast<size_t>(end - at); }
};

bool Skip(uint64_t count, const char* where) {
  for (uint64_t skipped = 0; skipped < count;) {
    const auto part = static_cast<int32_t>(std::min<uint64_t>(count - skipped, kPart));
    if (!ReadPatch(Out, part)) {
      SetFailureCause(std::string("the patch ends inside ") + where);
      return false;
    }
    skipped += static_cast<uint64_t>(part);
  }
  return true;
}

// The file header after the magic: its indicator, secondary compressor
// and application header. `secondary` is -1 for none.
PatchResult ReadFileHeader(int& secondary) {
  // The version, 0, is the magic's last byte.
  unsigned char indicator;
  if (!ReadPatch(&indicator, 1)) return Bad("the patch ends inside its header");
  if (indicator & ~(kDecompress | kCodeTable | kAppHeader)) return Bad("the patch's header has unknown flags");
  secondary = -1;
  if (indicator & kDecompress) {
    unsigned char id;
    if (!ReadPatch(&id, 1)) return Bad("the patch ends inside its header");
    secondary = id;
  }
  if (indicator & kCodeTable) {
    return Bad("the patch brings its own instruction code table, which is not supported (xdelta never writes one)");
  }
  if (indicator & kAppHeader) {
    uint64_t length;
    if (!ReadInteger(length, "its header") || !Skip(length, "its application header")) return prBadPatch;
  }
  return prOk;
}

// What a window's header says, before its sections.
struct Window {
  uint8_t indicator = 0;
  uint64_t segmentSize = 0;
  uint64_t segmentAt = 0;
  uint64_t targetSize = 0;
  uint8_t compressed = 0;  // bit 0 data, bit 1 instructions, bit 2 addresses
  uint64_t sections[3] = {0, 0, 0};
  uint32_t adler = 0;
};

const char* const kSectionNames[3] = {"data", "instructions", "addresses"};

PatchResult CompressorRefused(int secondary) {
  if (secondary == kDjw) {
    return Bad("the patch's sections are compressed with DJW (xdelta's static Huffman coder), which is not supported");
  }
  if (secondary == kFgk) {
    return Bad("the patch's sections are compressed with FGK (xdelta's adaptive Huffman coder), which is not supported");
  }
  return Bad("the patch's sections are compressed with an unknown compressor (id " + Number(static_cast<uint64_t>(secondary)) +
             ")");
}

// Reads the window header whose indicator is `indicator`; `written` is the output
// of the windows before. Checks everything that can be checked before the
// sections: sizes within the format and within what a run holds, the segment
// within what it may come from, the sections adding up to the encoding's length.
PatchResult ReadWindow(uint8_t indicator, uint64_t written, int secondary, Window& w) {
  w = Window{};
  w.indicator = indicator;
  if (indicator & ~(kFromSource | kFromTarget | kAdler32)) return Bad("a window's header has unknown flags");
  if ((indicator & kFromSource) && (indicator & kFromTarget)) return Bad("a window takes its segment from both files");
  if (indicator & (kFromSource | kFromTarget)) {
    if (!ReadInteger(w.segmentSize, "a window's header") || !ReadInteger(w.segmentAt, "a window's header")) {
      return prBadPatch;
    }
    if (w.segmentSize > kMaxWindow) return Bad("a window's segment is larger than VCDIFF allows");
    if (w.segmentAt > static_cast<uint64_t>(INT64_MAX) - w.segmentSize) {
      return Bad("a window's segment lies beyond any file's end");
    }
    if ((indicator & kFromTarget) && w.segmentAt + w.segmentSize > written) {
      return Bad("a window copies from target bytes not yet written");
    }
  }
  uint64_t encoding;
  if (!ReadInteger(encoding, "a window's header")) return prBadPatch;
  uint64_t counted = 0;
  unsigned char compressed;
  if (!ReadInteger(w.targetSize, "a window's header", &counted)) return prBadPatch;
  if (!ReadPatch(&compressed, 1)) return Bad("the patch ends inside a window's header");
  ++counted;
  for (uint64_t& size : w.sections) {
    if (!ReadInteger(size, "a window's header", &counted)) return prBadPatch;
  }
  if (indicator & kAdler32) {
    unsigned char adler[4];
    if (!ReadPatch(adler, 4)) return Bad("the patch ends inside a window's header");
    counted += 4;
    w.adler = static_cast<uint32_t>(adler[0]) << 24 | static_cast<uint32_t>(adler[1]) << 16 |
              static_cast<uint32_t>(adler[2]) << 8 | adler[3];
  }
  if (w.targetSize > kMaxWindow) return Bad("a window is larger than VCDIFF allows");
  if (written > static_cast<uint64_t>(INT64_MAX) - w.targetSize) return Bad("the windows make a file larger than any file can be");
  if (compressed & ~7) return Bad("a window's header has unknown compression flags");
  w.compressed = compressed;
  if (compressed && secondary < 0) return Bad("a window's section is compressed, but the patch names no compressor");
  if (compressed && secondary != kLzma) return CompressorRefused(secondary);
  uint64_t sections = 0;
  for (uint64_t size : w.sections) {
    if (size > kMaxSections) sections = kMaxSections + 1;
    else sections += size;
  }
  if (sections > kMaxSections) {
    return Bad("a window's sections take more than 32 MiB, more than a window may hold here");
  }
  if (encoding < counted || encoding - counted != sections) return Bad("a window's sizes do not add up to its length");
  return prOk;
}

// The address caches of RFC 3284, section 5.1, with the default sizes.
struct AddressCache {
  uint64_t near[4] = {0, 0, 0, 0};
  int next = 0;
  uint64_t same[3 * 256] = {};
  void Update(uint64_t address) {
    near[next] = address;
    next = (next + 1) % 4;
    same[address % (3 * 256)] = address;
  }
};

// One window's run: its sections in memory, its place in the file, its checksum.
class WindowRun {
 public:
  // A `dry` run checks the instructions without reading or writing a byte.
  WindowRun(const Window& w, uint64_t start, PatchOptions options, bool dry)
      : w_(w), start_(start), options_(options), dry_(dry) {}

  PatchResult Run(Section data, Section instructions, Section addresses);
  uint32_t Adler() const { return static_cast<uint32_t>(adler_); }

 private:
  PatchResult Add(uint64_t size);
  PatchResult RunOf(uint64_t size);
  PatchResult Copy(uint64_t size, uint8_t mode);
  // Hands `size` bytes at the write position to the target, part by part, each
  // part made by `fill(done, part)` into Out. With `inPlace`, the parts are the
  // original's own bytes at the write position: read, never compared or written.
  template <typename Fill>
  PatchResult Emit(uint64_t size, bool run, bool inPlace, Fill fill);

  const Window& w_;
  uint64_t start_;  // the window's first byte in the file
  PatchOptions options_;
  bool dry_;
  uint64_t done_ = 0;  // output of the window so far
  uLong adler_ = adler32(0, nullptr, 0);
  Section data_, addresses_;
  AddressCache cache_;
};

template <typename Fill>
PatchResult WindowRun::Emit(uint64_t size, bool run, bool inPlace, Fill fill) {
  if (dry_) {
    done_ += size;
    return prOk;
  }
  const uint64_t at = start_ + done_;
  bool announced = false;
  for (uint64_t done = 0; done < size;) {
    const auto part = static_cast<size_t>(std::min<uint64_t>(size - done, kPart));
    const PatchResult made = fill(done, part);
    if (made != prOk) return made;
    adler_ = adler32(adler_, Out, static_cast<uInt>(part));
    if (!inPlace) {
      if (ReadOriginal(at + done, Here, part) != prOk) return prBadTarget;
      size_t first = 0;
      while (first < part && Out[first] == Here[first]) ++first;
      if (first < part) {
        size_t last = part;
        while (Out[last - 1] == Here[last - 1]) --last;
        if (!announced) {
          if (AnnounceRecord(static_cast<int64_t>(at), static_cast<int64_t>(size)) != prOk) return prBadPatch;
          announced = true;
        }
        if (WriteBytes(static_cast<int64_t>(at + done + first), Out + first, last - first) != prOk) return prBadTarget;
      }
    }
    done += part;
  }
  if (announced) RecordWritten(static_cast<int64_t>(at), run, static_cast<int64_t>(size), options_);
  done_ += size;
  return prOk;
}

PatchResult WindowRun::Add(uint64_t size) {
  if (size > data_.Left()) return Bad("an ADD runs past the window's data");
  const unsigned char* from = data_.at;
  data_.at += size;
  return Emit(size, false, false, [from](uint64_t done, size_t part) {
    std::memcpy(Out, from + done, part);
    return prOk;
  });
}

PatchResult WindowRun::RunOf(uint64_t size) {
  if (data_.Left() < 1) return Bad("a RUN runs past the window's data");
  const unsigned char byte = *data_.at++;
  if (!dry_) std::memset(Out, byte, kPart);
  return Emit(size, true, false, [](uint64_t, size_t) { return prOk; });
}

PatchResult WindowRun::Copy(uint64_t size, uint8_t mode) {
  // The address space: the segment, then the window's output so far.
  const uint64_t here = w_.segmentSize + done_;
  uint64_t address = 0;
  uint64_t value = 0;
  if (mode >= 6) {
    if (addresses_.Left() < 1) return Bad("a COPY's address runs past the window's addresses");
    address = cache_.same[(mode - 6) * 256 + *addresses_.at++];
  } else {
    if (!addresses_.Integer(value)) return Bad("a COPY's address runs past the window's addresses");
    if (mode == 0) {
      address = value;
    } else if (mode == 1) {
      if (value > here) return Bad("a COPY reads before the window's segment");
      address = here - value;
    } else {
      address = cache_.near[mode - 2] + value;
      if (address < value) return Bad("a COPY's address is larger than 64 bits");
    }
  }
  if (address >= here) return Bad("a COPY reads at or past what the window has decoded");
  cache_.Update(address);
  if (dry_) return Emit(size, false, false, [](uint64_t, size_t) { return prOk; });
  // A copy may start in the segment and run on into the window's output.
  for (uint64_t left = size; left > 0;) {
    const uint64_t to = start_ + done_;
    PatchResult result;
    uint64_t part;
    if (address < w_.segmentSize) {
      part = std::min(left, w_.segmentSize - address);
      const uint64_t from = w_.segmentAt + address;
      if (w_.indicator & kFromSource) {
        result = Emit(part, false, from == to, [from](uint64_t done, size_t n) {
          return ReadOriginal(from + done, Out, n) == prOk ? prOk : prBadTarget;
        });
      } else {
        result = Emit(part, false, false, [from](uint64_t done, size_t n) {
          return ReadTarget(static_cast<int64_t>(from + done), Out, n) == prOk ? prOk : prBadTarget;
        });
      }
    } else {
      // From the window's own output, perhaps overlapping the copy's output: then
      // it repeats the `distance` bytes before the write position.
      part = left;
      const uint64_t from = start_ + (address - w_.segmentSize);
      const uint64_t distance = to - from;
      if (distance < part && distance <= kPart) {
        if (ReadTarget(static_cast<int64_t>(from), Pattern, static_cast<size_t>(distance)) != prOk) return prBadTarget;
        result = Emit(part, false, false, [distance](uint64_t done, size_t n) {
          for (size_t i = 0; i < n; ++i) Out[i] = Pattern[(done + i) % distance];
          return prOk;
        });
      } else {
        // Parts no longer than the distance only read bytes already handed out.
        part = std::min(left, distance);
        result = Emit(part, false, false, [from](uint64_t done, size_t n) {
          return ReadTarget(static_cast<int64_t>(from + done), Out, n) == prOk ? prOk : prBadTarget;
        });
      }
    }
    if (result != prOk) return result;
    address += part;
    left -= part;
  }
  return prOk;
}

PatchResult WindowRun::Run(Section data, Section instructions, Section addresses) {
  data_ = data;
  addresses_ = addresses;
  while (instructions.Left() > 0) {
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    const Code& code = kDefaultTable.codes[*instructions.at++];
    for (const Instruction& instruction : {code.first, code.second}) {
      if (instruction.kind == kNoop) continue;
      uint64_t size = instruction.size;
      if (size == 0 && !instructions.Integer(size)) return Bad("an instruction's size runs past the window's instructions");
      if (size > w_.targetSize - done_) return Bad("an instruction writes past its window's end");
      PatchResult result = prOk;
      switch (instruction.kind) {
        case kAdd: result = Add(size); break;
        case kRun: result = RunOf(size); break;
        case kCopy: result = Copy(size, instruction.mode); break;
        case kNoop: break;
      }
      if (result != prOk) return result;
    }
  }
  if (done_ != w_.targetSize) return Bad("a window's instructions end before its size");
  if (data_.Left() != 0 || addresses_.Left() != 0) return Bad("a window's sections hold more than its instructions use");
  return prOk;
}

// A window's three sections, read (and decoded) into memory.
class Sections {
 public:
  PatchResult Read(const Window& w, LzmaSections& lzma) {
    uint64_t total = 0;
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<unsigned char>& bytes = bytes_[kind];
      const uint64_t size = w.sections[kind];
      if (!(w.compressed & (1 << kind))) {
        bytes.resize(static_cast<size_t>(size));
        if (size && !ReadPatch(bytes.data(), static_cast<int32_t>(size))) {
          return Bad(std::string("the patch ends inside a window's ") + kSectionNames[kind]);
        }
        continue;
      }
      uint64_t decoded = 0;
      uint64_t counted = 0;
      if (!ReadInteger(decoded, "a window's compressed section", &counted)) return prBadPatch;
      if (counted > size) return Bad(std::string("a window's compressed ") + kSectionNames[kind] + " runs past its section");
      total += std::min(decoded, kMaxSections + 1);
      if (total > kMaxSections) {
        return Bad("a window's sections take more than 32 MiB, more than a window may hold here");
      }
      packed_.resize(static_cast<size_t>(size - counted));
      if (!packed_.empty() && !ReadPatch(packed_.data(), static_cast<int32_t>(packed_.size()))) {
        return Bad(std::string("the patch ends inside a window's ") + kSectionNames[kind]);
      }
      bytes.resize(static_cast<size_t>(decoded));
      if (!lzma.Decode(kind, packed_.data(), packed_.size(), bytes.data(), bytes.size())) return prBadPatch;
    }
    return prOk;
  }
  Section Of(int kind) const {
    return Section{bytes_[kind].data(), bytes_[kind].data() + bytes_[kind].size()};
  }

 private:
  std::vector<unsigned char> bytes_[3];
  std::vector<unsigned char> packed_;
};

int Secondary = -1;  // the compressor the header named for the records' pass

}  // namespace

PatchResult SurveyVcdiff() {
  int secondary = -1;
  PatchResult result = ReadFileHeader(secondary);
  if (result != prOk) return result;
  uint64_t written = 0;
  uint64_t sourceEnd = 0;
  uint64_t windows = 0;
  LzmaSections lzma;
  Sections sections;
  Window w;
  for (;;) {
    unsigned char indicator;
    if (!ReadPatch(&indicator, 1)) break;
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    result = ReadWindow(indicator, written, secondary, w);
    if (result != prOk) return result;
    // The instructions are checked here too, so that a damaged patch is refused
    // before anything changes; only the bytes are left for the second pass.
    result = sections.Read(w, lzma);
    if (result != prOk) return result;
    WindowRun run(w, written, 0, true);
    result = run.Run(sections.Of(0), sections.Of(1), sections.Of(2));
    if (result != prOk) return result;
    if (w.indicator & kFromSource) sourceEnd = std::max(sourceEnd, w.segmentAt + w.segmentSize);
    written += w.targetSize;
    ++windows;
  }
  // xdelta writes a window even for an empty file: a patch without one is cut
  // short, and would otherwise empty the file.
  if (windows == 0) return Bad("the patch ends before its first window");
  if (State.PatchIsZip && FinishZipPatch() != prOk) return prBadPatch;
  State.Facts.SourceSize = sourceEnd;
  State.Facts.TargetSize = written;
  if (RewindPatch() != prOk) return prBadPatch;
  PatchFormat again;
  if (ReadMagic(again) != prOk || again != State.Format) return Bad("the patch changed while it was read");
  return ReadFileHeader(Secondary);
}

PatchResult ApplyVcdiffRecords(PatchOptions options) {
  LzmaSections lzma;
  Sections sections;
  uint64_t written = 0;
  uint64_t number = 0;
  Window w;
  for (;;) {
    unsigned char indicator;
    if (!ReadPatch(&indicator, 1)) break;
    PatchResult result = ReadWindow(indicator, written, Secondary, w);
    if (result != prOk) return result;
    if ((w.indicator & kFromSource) && w.segmentAt + w.segmentSize > static_cast<uint64_t>(State.OriginalSize) &&
        !ChecksumsIgnored()) {
      return Bad("a window reads past the end of the file");
    }
    result = sections.Read(w, lzma);
    if (result != prOk) return result;
    WindowRun run(w, written, options, false);
    result = run.Run(sections.Of(0), sections.Of(1), sections.Of(2));
    if (result != prOk) return result;
    if ((w.indicator & kAdler32) && run.Adler() != w.adler && !ChecksumsIgnored()) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "window %llu's Adler-32 is %08X, the patch expects %08X: the file is probably not the one the "
                    "patch was made for",
                    static_cast<unsigned long long>(number), static_cast<unsigned>(run.Adler()),
                    static_cast<unsigned>(w.adler));
      SetFailureCause(text);
      return prResultMismatch;
    }
    written += w.targetSize;
    ++number;
  }
  if (written != State.Facts.TargetSize) return Bad("the patch changed while it was read");
  return prOk;
}

}  // namespace engine
