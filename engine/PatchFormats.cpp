// The table of readers, the format told by the first bytes, and what BPS and UPS
// share: their numbers and their footer of three CRC32s.
#include <cstring>

#include "FailureCause.h"
#include "PatchReaders.h"
#include "PatchSource.h"

namespace engine {

namespace {

const PatchReader kReaders[] = {
    {PatchFormat::Ips, "IPS", "PATCH", false, nullptr, ApplyIpsRecords},
    {PatchFormat::Ips32, "IPS32", "IPS32", false, nullptr, ApplyIps32Records},
    {PatchFormat::Bps, "BPS", "BPS1", true, ReadBpsHeader, ApplyBpsRecords},
    {PatchFormat::Ups, "UPS", "UPS1", true, ReadUpsHeader, ApplyUpsRecords},
    {PatchFormat::Ppf1, "PPF1", "PPF10", false, nullptr, ApplyPpfRecords, InspectPpf},
    {PatchFormat::Ppf2, "PPF2", "PPF20", false, nullptr, ApplyPpfRecords, InspectPpf},
    {PatchFormat::Ppf3, "PPF3", "PPF30", false, nullptr, ApplyPpfRecords, InspectPpf},
    // The fourth byte is the VCDIFF version, 0.
    {PatchFormat::Vcdiff, "VCDIFF", "\xD6\xC3\xC4", false, nullptr, ApplyVcdiffRecords, nullptr, SurveyVcdiff, 4},
};

}  // namespace

size_t MagicSize(const PatchReader& reader) {
  return reader.magicSize ? reader.magicSize : std::strlen(reader.magic);
}

const PatchReader& ReaderOf(PatchFormat format) {
  for (const PatchReader& reader : kReaders) {
    if (reader.format == format) return reader;
  }
  return kReaders[0];
}

PatchResult ReadMagic(PatchFormat& format) {
  // Every magic is four or five bytes; the four-byte ones are told first, so that a
  // four-byte BPS or UPS patch is not asked for a fifth byte.
  char magic[5];
  if (!ReadPatch(magic, 4)) return prBadPatch;
  for (const PatchReader& reader : kReaders) {
    if (MagicSize(reader) == 4 && std::memcmp(magic, reader.magic, 4) == 0) {
      format = reader.format;
      return prOk;
    }
  }
  if (!ReadPatch(magic + 4, 1)) return prBadPatch;
  for (const PatchReader& reader : kReaders) {
    if (MagicSize(reader) == 5 && std::memcmp(magic, reader.magic, 5) == 0) {
      format = reader.format;
      return prOk;
    }
  }
  return prBadPatch;
}

bool ReadNumber(uint64_t& value) {
  value = 0;
  uint64_t shift = 1;
  for (;;) {
    if (BytesBeforeFooter() <= 0) {
      SetFailureCause("a number runs into the patch's checksums");
      return false;
    }
    unsigned char byte;
    if (!ReadPatch(&byte, 1)) return false;
    const uint64_t part = byte & 0x7F;
    // value + part * shift, and with the next shift added, must stay in 64 bits.
    if (part != 0 && part > (UINT64_MAX - value) / shift) {
      SetFailureCause("a number in the patch is larger than 64 bits");
      return false;
    }
    value += part * shift;
    if (byte & 0x80) return true;
    if (shift > UINT64_MAX >> 7 || value > UINT64_MAX - (shift << 7)) {
      SetFailureCause("a number in the patch is larger than 64 bits");
      return false;
    }
    shift <<= 7;
    value += shift;
  }
}

int64_t BytesBeforeFooter() { return State.Facts.PatchSize - 12 - State.PatchOffset; }

}  // namespace engine
