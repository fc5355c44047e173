// PPF (PlayStation Patch File, Icarus/Paradox), versions 1.0, 2.0 and 3.0, as their
// documents ppf.txt, PPF2.txt and PPF3.txt describe them. Every version starts with
// its magic ("PPF10", "PPF20", "PPF30"), an encoding byte (0, 1, 2) and a 50-byte
// description; then
//   PPF1  the records;
//   PPF2  the size of the file the patch was made from (32-bit), the 1024 bytes
//         that file holds at 0x9320 (the block check), the records;
//   PPF3  the image type (0 BIN, 1 GI), the block check flag, the undo data flag,
//         an unused byte, the 1024 block-check bytes when the flag is set (taken
//         at 0x9320 of a BIN image, at 0x80A0 of a GI image), the records.
// A record is an offset (32-bit, 64-bit in PPF3, little-endian), a length byte and
// that many bytes to write; in PPF3 with undo data, the bytes they replace follow
// and are skipped. PPF1's document gives a length of 0 a run: a value byte and a
// count byte. PPF2 and PPF3 may end in a file_id.diz: "@BEGIN_FILE_ID.DIZ", its
// text, "@END_FILE_ID.DIZ" and the text's length (32-bit in PPF2, 16-bit in PPF3),
// which is skipped.
//
// PPF carries no checksum of the file it makes: a block check (or PPF2's size)
// tells a wrong base before anything changes; nothing tells an already patched
// file, and applying a PPF twice writes the same bytes again. The whole patch is
// read through once before any write, so that a record that cannot be right is
// refused with the file unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "RecordWriter.h"
#include "RunControl.h"
#include "ZipPatchSource.h"

namespace engine {

namespace {

constexpr int32_t kDescriptionSize = 50;
constexpr int32_t kBlockSize = 1024;
constexpr int64_t kBinBlockAt = 0x9320;
constexpr int64_t kGiBlockAt = 0x80A0;
const char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";  // 18 bytes
const char kDizEnd[] = "@END_FILE_ID.DIZ";      // 16 bytes
constexpr int64_t kDizBeginSize = sizeof kDizBegin - 1;
constexpr int64_t kDizEndSize = sizeof kDizEnd - 1;

// What the header says, read by InspectPpf and used by ApplyPpfRecords.
struct Layout {
  int version;          // 1, 2 or 3
  int offsetBytes;      // 4, or 8 in PPF3
  bool undo;            // PPF3: each record's replaced bytes follow its data
  bool blockCheck;      // PPF2 always, PPF3 by its flag
  int64_t blockAt;      // 0x9320, or 0x80A0 for a PPF3 GI image
  int64_t inputSize;    // PPF2: the size of the file the patch was made from; else -1
  int64_t recordsStart;
  int64_t recordsEnd;   // the patch's length, or where its file_id.diz begins
  unsigned char block[kBlockSize];
};
Layout Ppf;

// A record's data (at most 255 bytes), and the parts of the patch read through and
// dropped (never the record's data: the undo data after it is dropped too). Kept
// for the program's lifetime so that applying a record never allocates.
unsigned char Bytes[256];
unsigned char Dropped[1 << 16];

PatchResult Bad(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

uint64_t LittleEndian(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Reads and drops `count` bytes of the patch.
bool Skip(int64_t count) {
  while (count > 0) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(count, sizeof Dropped));
    if (!ReadPatch(Dropped, part)) return false;
    count -= part;
  }
  return true;
}

// The patch's length and its last `size` bytes, at the end of `tail` (fewer when it
// is shorter). A ZIP entry is read through to its end, and checked on the way; a
// plain patch is read at its end only.
PatchResult ReadTail(int64_t& length, unsigned char* tail, int64_t size) {
  if (!State.PatchIsZip) {
    length = files::FileLength(State.PatchStream);
    if (length < 0) return Bad("the patch's length cannot be told");
    const int64_t from = std::max<int64_t>(length - size, 0);
    if (files::ReadAt(State.PatchStream, from, tail + size - (length - from), static_cast<size_t>(length - from)) !=
        length - from) {
      return Bad("the patch's end cannot be read");
    }
    return prOk;
  }
  length = static_cast<int64_t>(ZipPatchClaimedSize());
  if (RewindPatch() != prOk) return prBadPatch;
  for (int64_t done = 0; done < length;) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(length - done, sizeof Dropped));
    if (!ReadPatch(Dropped, part)) return Bad("the patch ends before its stated length");
    for (int32_t i = 0; i < part; ++i) {
      const int64_t at = done + i - (length - size);
      if (at >= 0) tail[at] = Dropped[i];
    }
    done += part;
  }
  return FinishZipPatch();
}

// Reads the header after the magic into Ppf, up to the records (or to the block
// check's bytes, which it reads too). Returns prOk or prBadPatch.
PatchResult ReadHeader(std::string& description) {
  unsigned char field[kDescriptionSize];
  if (!ReadPatch(field, 1)) return Bad("the patch's header is cut short");
  if (field[0] != Ppf.version - 1) {
    return Bad("the patch's encoding byte is " + std::to_string(field[0]) + ", not the " +
               std::to_string(Ppf.version - 1) + " of its magic PPF" + std::to_string(Ppf.version) + "0");
  }
  if (!ReadPatch(field, kDescriptionSize)) return Bad("the patch's header is cut short");
  // Padded with spaces (or ended by a zero byte); shown as text, so anything else
  // than printable ASCII shows as '?'.
  description.clear();
  for (int i = 0; i < kDescriptionSize && field[i] != 0; ++i) {
    description += field[i] >= 0x20 && field[i] < 0x7F ? static_cast<char>(field[i]) : '?';
  }
  description.erase(description.find_last_not_of(' ') + 1);
  Ppf.offsetBytes = Ppf.version == 3 ? 8 : 4;
  Ppf.undo = false;
  Ppf.blockCheck = Ppf.version == 2;
  Ppf.blockAt = kBinBlockAt;
  Ppf.inputSize = -1;
  if (Ppf.version == 2) {
    if (!ReadPatch(field, 4)) return Bad("the patch's header is cut short");
    Ppf.inputSize = static_cast<int64_t>(LittleEndian(field, 4));
  } else if (Ppf.version == 3) {
    if (!ReadPatch(field, 4)) return Bad("the patch's header is cut short");
    if (field[0] > 1) return Bad("the patch's image type is " + std::to_string(field[0]) + ", neither BIN (0) nor GI (1)");
    if (field[1] > 1) return Bad("the patch's block check flag is " + std::to_string(field[1]) + ", neither 0 nor 1");
    if (field[2] > 1) return Bad("the patch's undo data flag is " + std::to_string(field[2]) + ", neither 0 nor 1");
    Ppf.blockAt = field[0] == 1 ? kGiBlockAt : kBinBlockAt;
    Ppf.blockCheck = field[1] == 1;
    Ppf.undo = field[2] == 1;
  }
  if (Ppf.blockCheck && !ReadPatch(Ppf.block, kBlockSize)) return Bad("the patch's block check is cut short");
  Ppf.recordsStart = State.PatchOffset;
  return prOk;
}

// Where the records end: at a file_id.diz (PPF2, PPF3) found by its end marker and
// length field, else at the patch's end. `tail` holds the patch's last bytes.
PatchResult FindRecordsEnd(int64_t length, const unsigned char* tail, int64_t tailSize) {
  Ppf.recordsEnd = length;
  if (Ppf.version == 1) return prOk;
  const int64_t lengthBytes = Ppf.version == 2 ? 4 : 2;
  const int64_t trailer = kDizEndSize + lengthBytes;
  if (length - Ppf.recordsStart < kDizBeginSize + trailer) return prOk;
  const unsigned char* end = tail + tailSize - trailer;
  if (std::memcmp(end, kDizEnd, kDizEndSize) != 0) return prOk;
  const uint64_t text = LittleEndian(end + kDizEndSize, static_cast<int>(lengthBytes));
  const int64_t room = length - Ppf.recordsStart - kDizBeginSize - trailer;
  if (text > static_cast<uint64_t>(room)) {
    return Bad("the file_id.diz's length field says " + std::to_string(text) + " bytes, more than the patch holds");
  }
  Ppf.recordsEnd = length - trailer - static_cast<int64_t>(text) - kDizBeginSize;
  return prOk;
}

// One record's fields: its offset, its length, and for a PPF1 run its value and
// count (length 0). Returns prOk or prBadPatch with a cause.
struct Record {
  int64_t offset;
  int64_t size;
  bool run;
  uint8_t value;
};

PatchResult ReadRecordHead(Record& r) {
  unsigned char field[9];
  const int64_t left = Ppf.recordsEnd - State.PatchOffset;
  if (left < Ppf.offsetBytes + 1 || !ReadPatch(field, Ppf.offsetBytes + 1)) {
    return Bad("a record at " + Hex(static_cast<uint64_t>(State.PatchOffset)) + " of the patch is cut short");
  }
  const uint64_t offset = LittleEndian(field, Ppf.offsetBytes);
  r.size = field[Ppf.offsetBytes];
  r.run = Ppf.version == 1 && r.size == 0;
  if (r.run) {
    if (Ppf.recordsEnd - State.PatchOffset < 2 || !ReadPatch(field, 2)) {
      return Bad("a run record at " + Hex(static_cast<uint64_t>(State.PatchOffset)) + " of the patch is cut short");
    }
    r.value = field[0];
    r.size = field[1];
  }
  // File offsets are signed 64-bit numbers: the record's last byte must be one.
  if (offset > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(r.size)) {
    return Bad("a record writes at " + Hex(offset) + ", past the largest offset a file can have");
  }
  r.offset = static_cast<int64_t>(offset);
  const int64_t data = r.run ? 0 : r.size * (Ppf.undo ? 2 : 1);
  if (data > Ppf.recordsEnd - State.PatchOffset) {
    return Bad("the record for " + Hex(static_cast<uint64_t>(r.offset)) + " runs past the " +
               (Ppf.recordsEnd < State.Facts.PatchSize ? std::string("file_id.diz") : std::string("patch's end")));
  }
  return prOk;
}

// After the records: a file_id.diz starts with its marker.
PatchResult CheckDizStart(int64_t length) {
  if (Ppf.recordsEnd == length) return prOk;
  char marker[kDizBeginSize];
  if (!ReadPatch(marker, kDizBeginSize) || std::memcmp(marker, kDizBegin, kDizBeginSize) != 0) {
    return Bad("the file_id.diz's length field does not lead to its start");
  }
  return prOk;
}

// Reads the patch through without writing: every record's fields are checked.
PatchResult CheckRecords(int64_t length) {
  Record r;
  while (State.PatchOffset < Ppf.recordsEnd) {
    if (ReadRecordHead(r) != prOk) return prBadPatch;
    if (!r.run && !Skip(r.size * (Ppf.undo ? 2 : 1))) return Bad("the patch cannot be read");
  }
  return CheckDizStart(length);
}

// The target (before anything changes) against the patch's size and block check.
PatchResult CheckTarget(FILE* target, PatchVerdict& verdict) {
  verdict = pvNone;
  if (!Ppf.blockCheck) return prOk;
  const int64_t size = files::FileLength(target);
  if (size < 0) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  verdict = pvWrongBase;
  if (Ppf.inputSize >= 0 && size != Ppf.inputSize) {
    SetFailureCause("the file is " + std::to_string(size) + " bytes; the patch was made for " +
                    std::to_string(Ppf.inputSize) + " bytes");
    return prOk;
  }
  unsigned char block[kBlockSize];
  const int64_t got = files::ReadAt(target, Ppf.blockAt, block, kBlockSize);
  if (got < 0) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  if (got < kBlockSize) {
    SetFailureCause("the file is " + std::to_string(size) + " bytes, too short for the 1024 bytes at " +
                    Hex(static_cast<uint64_t>(Ppf.blockAt)) + " the patch checks");
    return prOk;
  }
  const auto differs = std::mismatch(block, block + kBlockSize, Ppf.block);
  if (differs.first != block + kBlockSize) {
    SetFailureCause("the 1024 bytes at " + Hex(static_cast<uint64_t>(Ppf.blockAt)) + " are not the ones the patch was made for (first at " +
                    Hex(static_cast<uint64_t>(Ppf.blockAt + (differs.first - block))) + ")");
    return prOk;
  }
  verdict = pvRightBase;
  return prOk;
}

std::string Details(const std::string& description) {
  std::string text = "PPF" + std::to_string(Ppf.version) + " patch: \"" + description + "\"";
  if (Ppf.version == 2) text += ", made for " + std::to_string(Ppf.inputSize) + " bytes";
  if (Ppf.version == 3) text += Ppf.blockAt == kGiBlockAt ? ", GI image" : ", BIN image";
  if (Ppf.blockCheck) text += ", block check at " + Hex(static_cast<uint64_t>(Ppf.blockAt));
  if (Ppf.version == 3 && !Ppf.blockCheck) text += ", no block check";
  if (Ppf.undo) text += ", undo data (skipped)";
  return text;
}

}  // namespace

PatchResult InspectPpf(FILE* target, std::string& details, PatchVerdict& verdict) {
  verdict = pvNone;
  Ppf.version = State.Format == PatchFormat::Ppf1 ? 1 : State.Format == PatchFormat::Ppf2 ? 2 : 3;
  // The diz's end marker and length field are the last 20 bytes at most.
  unsigned char tail[kDizEndSize + 4] = {};
  int64_t length = 0;
  PatchResult result = ReadTail(length, tail, sizeof tail);
  if (result != prOk) return result;
  State.Facts.PatchSize = length;
  // The header, then every record, then the header again for the records' pass.
  std::string description;
  for (int pass = 0; pass < 2; ++pass) {
    if (RewindPatch() != prOk) return prBadPatch;
    PatchFormat again;
    if (ReadMagic(again) != prOk || again != State.Format) return Bad("the patch changed while it was read");
    if (ReadHeader(description) != prOk) return prBadPatch;
    if (pass == 1) break;
    if (FindRecordsEnd(length, tail, sizeof tail) != prOk ||
        CheckRecords(length) != prOk) {
      return prBadPatch;
    }
    if (State.PatchIsZip && FinishZipPatch() != prOk) return prBadPatch;
  }
  details = Details(description);
  return target ? CheckTarget(target, verdict) : prOk;
}

PatchResult ApplyPpfRecords(PatchOptions options) {
  PatchResult result = prOk;
  Record r;
  while (State.PatchOffset < Ppf.recordsEnd) {
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    result = ReadRecordHead(r);
    if (result != prOk) break;
    if (!r.run && !ReadPatch(Bytes, static_cast<int32_t>(r.size))) {
      result = Bad("the patch cannot be read");
      break;
    }
    if (Ppf.undo && !Skip(r.size)) {
      result = Bad("the patch cannot be read");
      break;
    }
    // A record of no bytes (PPF2, PPF3) changes nothing and is not counted.
    if (r.size == 0) continue;
    result = AnnounceRecord(r.offset, r.size);
    if (result != prOk) break;
    const PatchResult written = r.run ? WriteRun(r.offset, r.size, r.value)
                                      : WriteBytes(r.offset, Bytes, static_cast<size_t>(r.size));
    if (written != prOk) return prBadTarget;
    RecordWritten(r.offset, r.run, r.size, options);
  }
  if (result == prOk) result = CheckDizStart(State.Facts.PatchSize);
  // A ZIP entry is read to its end so that its checksum is verified.
  if (result == prOk && State.PatchIsZip) result = FinishZipPatch();
  // PPF never cuts the target; after a bad patch the records before it still go
  // out, and the caller restores the target.
  const PatchResult finished = FinishRecords(-1);
  return result != prOk ? result : finished;
}

}  // namespace engine
