// The patch formats' readers. Each turns its patch into records for the one writer
// (RecordWriter.h): bytes or a run of one byte at an offset, and copies from the
// original (OriginalFile.h) or from the target already written, resolved to
// bytes. A new format is a new reader and a row of kReaders, nothing else.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "PatchEngine.h"
#include "PatchState.h"

namespace engine {

struct PatchReader {
  PatchFormat format;
  const char* name;   // for the log's header line and the --info report
  const char* magic;  // the first bytes of every patch of the format
  // Checked formats carry CRC32s: the patch is read once for its own checksum and
  // its facts (SourceSize ... PatchCrc) before anything changes, then read again
  // from ReadHeader on.
  bool checked;
  // Reads what follows the magic up to the first record into State.Facts (checked
  // formats only). Returns prOk or prBadPatch (with a cause).
  PatchResult (*ReadHeader)();
  // Reads the records and hands them to the writer; the patch stands just after
  // the magic (or the header). Leaves the target's length to the caller for the
  // checked formats. Returns prOk, prBadPatch (with a cause for a record that
  // cannot be right) or prBadTarget (a write or a read of the target failed).
  PatchResult (*ApplyRecords)(PatchOptions options);
  // Formats that tell their base otherwise than by CRC32s (PPF's block check);
  // null for the others. Reads the patch through before anything changes (a
  // record that cannot be right is refused here), describes it on one line for
  // the log's header and --info, and, given the target as it is before any write,
  // tells how it stands to the patch: pvRightBase, pvWrongBase (with the cause) or
  // pvNone when the patch cannot tell. Leaves the patch at its first record.
  // Returns prOk, prBadPatch or prBadTarget (the target cannot be read).
  PatchResult (*Inspect)(FILE* target, std::string& details, PatchVerdict& verdict);
  // A format without a footer of checksums that still builds the target from the
  // original (VCDIFF): reads the whole patch once before anything changes, its
  // structure checked, into State.Facts.SourceSize (the bytes of the original it
  // reads) and TargetSize, then again up to its first record, as SurveyPatch does
  // for the checked formats. Null for the others.
  PatchResult (*Survey)() = nullptr;
  // The magic's length when it holds a zero byte; 0: its string length.
  size_t magicSize = 0;
};

// The length of the reader's magic.
size_t MagicSize(const PatchReader& reader);

// The reader of State.Format.
const PatchReader& ReaderOf(PatchFormat format);

// Tells the format by the patch's first bytes and leaves the source just after
// them. Returns prOk or prBadPatch (no known magic).
PatchResult ReadMagic(PatchFormat& format);

// The readers, one file each.
PatchResult ApplyIpsRecords(PatchOptions options);
PatchResult ApplyIps32Records(PatchOptions options);
PatchResult ReadBpsHeader();
PatchResult ApplyBpsRecords(PatchOptions options);
PatchResult ReadUpsHeader();
PatchResult ApplyUpsRecords(PatchOptions options);
PatchResult InspectPpf(FILE* target, std::string& details, PatchVerdict& verdict);
PatchResult ApplyPpfRecords(PatchOptions options);
PatchResult SurveyVcdiff();
PatchResult ApplyVcdiffRecords(PatchOptions options);

// The variable-length numbers of BPS and UPS: seven bits a byte, low first, the
// top bit ending the number, each continuation adding one (so that every number
// has one spelling). False, with a cause, for a number cut short by the patch's
// end or larger than 64 bits.
bool ReadNumber(uint64_t& value);

// Bytes of the patch left before its 12-byte footer of CRC32s.
int64_t BytesBeforeFooter();

}  // namespace engine
