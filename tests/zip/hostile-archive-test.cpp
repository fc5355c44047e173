// Archives built to make a run write without bound: directory records that name
// one block of data many times, entries that claim huge sizes, entries that inflate
// far beyond what they claim, an entry larger than the disk holds. Each run goes in
// a child whose bytes written (the system's own count of write calls) are measured;
// every one ends in refusal, with its cause, having written next to nothing, and
// leaves the archive as it was. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include <zlib.h>

#include "ChildProcess.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipForge.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace {

// What a child may write besides the run's own files: a sanitizer's runtime writes
// a few dozen bytes of its own. Far below anything a bomb would make.
constexpr int64_t kRuntimeWrites = 4096;

Bytes Little(uint64_t value, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One stored entry of `data`, then `records` central records that all point at it
// (named copy-0, copy-1, ...): a reader that trusts the directory copies the block
// once per record.
Bytes OverlappingRecords(const Bytes& data, size_t records) {
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto nameOf = [](size_t i) {
    std::string n = std::to_string(i);
    return "copy-" + std::string(4 - std::min<size_t>(4, n.size()), '0') + n;
  };
  const std::string name = nameOf(0);
  const auto fields = [&](const std::string& n) {
    return Little(20, 2) + Little(0, 2) + Little(0, 2) + Little(0x5A6B1234, 4) + Little(crc, 4) +
           Little(data.size(), 4) + Little(data.size(), 4) + Little(n.size(), 2);
  };
  Bytes archive = Little(0x04034b50, 4) + fields(name) + Little(0, 2) + name + data;
  Bytes central;
  for (size_t i = 0; i < records; ++i) {
    const std::string n = nameOf(i);
    central += Little(0x02014b50, 4) + Little(20, 2) + fields(n) + Little(0, 2) + Little(0, 2) + Little(0, 2) +
               Little(0, 2) + Little(0, 4) + Little(0, 4) + n;
  }
  const size_t at = archive.size();
  archive += central;
  archive += Little(0x06054b50, 4) + Little(0, 4) + Little(records, 2) + Little(records, 2) +
             Little(central.size(), 4) + Little(at, 4) + Little(0, 2);
  return archive;
}

// A deflated entry whose directory states `claimed` as its size (a ZIP64 block
// carries it where it does not fit 32 bits), holding `content`.
Bytes Claiming(const std::string& name, const Bytes& content, uint64_t claimed) {
  forge::Entry e{name, content};
  e.uncompressedSize = static_cast<uint32_t>(std::min<uint64_t>(claimed, 0xFFFFFFFFu));
  if (claimed >= 0xFFFFFFFFu) e.centralExtra = Little(1, 2) + Little(8, 2) + Little(claimed, 8);
  return forge::Build({e});
}

struct Measured {
  int64_t result = -1;
  std::string cause;
  int64_t written = -1;  // bytes the run handed to write calls
};

int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Runs the patch in a child, optionally on a RAM disk of `diskBytes` over the
// test's folder, and measures what it wrote.
Measured RunMeasured(const std::string& folder, const Bytes& target, const std::string& targetName, const Bytes& patch,
             const std::string& patchName, uint64_t diskBytes = 0) {
  const child::ChildResult child = child::RunInChild([&] {
    if (diskBytes && !child::MountPrivateTmpfs(folder, diskBytes)) throw std::runtime_error("no RAM disk");
    WriteFile(folder + "/" + targetName, target);
    WriteFile(folder + "/" + patchName, patch);
    const int64_t before = BytesWritten();
    const int32_t result = Apply(folder + "/" + targetName, folder + "/" + patchName);
    const int64_t written = BytesWritten() - before;
    child::Report report;
    report.PutInt(result);
    report.Put(PatchFailureCause());
    report.PutInt(written);
    report.Put(ReadFile(folder + "/" + targetName) == target ? "same" : "changed");
    report.PutList(Tree(folder));
    return report.Data();
  }, 60);
  Measured m;
  if (!child.exitedNormally || child.status != 0) {
    ADD_FAILURE() << child.Describe();
    return m;
  }
  child::Report report(child.report);
  m.result = report.GetInt();
  m.cause = report.Get();
  m.written = report.GetInt();
  EXPECT_EQ(report.Get(), "same") << "the target was changed";
  std::vector<std::string> expected{patchName, targetName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(report.GetList(), expected) << "files left behind";
  return m;
}

void Print(const std::string& what, size_t archive, const Measured& m) {
  std::cout << "  " << what << ": archive " << archive << " bytes -> code " << m.result << ", " << m.written
            << " bytes written (" << m.cause << ")\n";
}

TEST(HostileArchives, TargetBombsRefusedWithBoundedWrites) {
  const Bytes patch = IpsBuilder().Plain(0, "X").Build();
  const Bytes block = NoiseBytes(2 << 20, 5);
  struct Case {
    const char* what;
    Bytes archive;
    uint64_t disk;
    std::string cause;   // as it begins
    int64_t maxWritten;  // the working file holds at most what the entry really holds
  };
  const Case cases[] = {
      {"2 MiB block named by 1,500 directory records", OverlappingRecords(block, 1500), 0, "entry 'copy-", 0},
      {"two records of one entry", OverlappingRecords(Bytes(1000, 'd'), 2), 0,
       "entry 'copy-0001' overlaps entry 'copy-0000' in the archive", 0},
      {"entry claiming 100 GiB", Claiming("game.bin", Bytes(1 << 20, '\0'), uint64_t{100} << 30), 0,
       "entry 'game.bin' claims 107374182400 bytes, more than the 68719476736 bytes a patchable file may have", 0},
      {"entry claiming 4 GiB - 1, holding 1 MiB", Claiming("game.bin", Bytes(1 << 20, '\0'), 0xFFFFFFFEu), 0,
       "entry 'game.bin' is damaged: its data does not inflate to its size and CRC", 1 << 20},
      {"entry claiming 1 KiB, inflating to 64 MiB", Claiming("game.bin", Bytes(64 << 20, '\0'), 1024), 0,
       "entry 'game.bin' is damaged: its data does not inflate to its size and CRC", 1024},
      {"32 MiB entry on a disk of 16 MiB", Claiming("game.bin", Bytes(32 << 20, '\0'), 32 << 20), 16 << 20,
       "not enough free space to unpack entry 'game.bin'", 0},
  };
  TempFolder probe;
  const bool ramDisks = child::PrivateMountsAllowed(probe.path());
  std::cout << "Target bombs:\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.disk && !ramDisks) {
      std::cout << "  " << c.what << ": skipped, no private RAM disk here\n";
      continue;
    }
    TempFolder dir;
    const Measured m = RunMeasured(dir.path(), c.archive, "game.zip", patch, "hack.ips", c.disk);
    EXPECT_EQ(m.result, prBadTarget);
    EXPECT_EQ(m.cause.substr(0, c.cause.size()), c.cause);
    EXPECT_LE(m.written, c.maxWritten + kRuntimeWrites);
    Print(c.what, c.archive.size(), m);
  }
}

TEST(HostileArchives, PatchBombsRefusedWithBoundedWrites) {
  const Bytes game = NoiseBytes(1000, 6);
  const Bytes zeros = "PATCH" + Bytes(100 << 20, '\0');
  struct Case {
    const char* what;
    Bytes archive;
    std::string cause;
  };
  const Case cases[] = {
      {"patch entry of 100 MiB", Claiming("hack.ips", zeros, zeros.size()),
       "entry 'hack.ips' claims 104857605 bytes, more than the 67108864 an IPS patch may have"},
      {"patch entry claiming 10 KiB, inflating to 100 MiB of empty run records",
       Claiming("hack.ips", zeros, 10240), ""},  // the patch ends before "EOF"
  };
  std::cout << "Patch bombs:\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const Measured m = RunMeasured(dir.path(), game, "game.bin", c.archive, "hack.zip");
    EXPECT_EQ(m.result, prBadPatch);
    if (!c.cause.empty()) {
      EXPECT_EQ(m.cause, c.cause);
    }
    // The patch is never written out; run records of length 0 write nothing.
    EXPECT_LE(m.written, kRuntimeWrites);
    Print(c.what, c.archive.size(), m);
  }
}

}  // namespace
