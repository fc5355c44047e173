// Malformed archives across the board, each used once as the patch and once as the
// target: every truncation of a small sound archive, every byte of its headers
// damaged, and a table of archives that lie (CRCs, sizes, methods, flags, names,
// counts, offsets, extra fields, a maximal comment). Every case runs in a forked
// child, so that a crash or a hang is a failure of that case alone.
//   As the patch, through the patch command on a plain target: the command ran and
//   restored what it had to; the code is prOk with the target patched by the right
//   entry, or prBadPatch with the target as it was; the archive is left untouched.
//   As the target, through ApplyPatch alone: prOk with the first entry patched and
//   every other entry carried over, or prBadTarget / prZipFailed with the archive's
//   bytes exactly as they were.
// The entry patched is the first that is no folder; it comes first in the new
// archive. In both roles prOk is never given for damage in the data that is used, and nothing
// is left beside the target but its log and its backup.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommandFiles.h"
#include "PatchCommand.h"
#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipForge.h"

using namespace testfiles;

namespace {

Bytes Pattern(size_t size, int step) {
  Bytes out;
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i * step + 11));
  return out;
}

// Patch role: the archives carry this patch, applied to this plain target.
const Bytes kPatch = IpsBuilder().Plain(0, "VARNEL").Run(20, 30, 'A').Plain(120, "END").Build();
const Bytes kPlainTarget = Pattern(100, 3);
// Target role: the archives carry this entry, patched with this plain patch.
const Bytes kGame = Pattern(200, 7);
const Bytes kFixedPatch = IpsBuilder().Plain(2, "XY").Run(50, 10, 'B').Plain(230, "TAIL").Build();
// A second patch, for archives that hold two: applying it instead would show.
const Bytes kDecoyPatch = IpsBuilder().Plain(0, "DECOY").Build();

// Log and backup: two more files that a run makes and must not leave half done.
constexpr int32_t kOptions = 0x0101;

enum class Role { Patch, Target };
enum class Verdict { Fail, Pass, Either };

// What one run left behind, as the child saw it.
struct Observed {
  int64_t outcome = -1;  // patch role: the command's outcome
  int64_t code = -1;
  Bytes target;                     // the target's bytes afterwards
  std::vector<std::string> names;   // the target's folder afterwards
  Bytes input;                      // the other file (patch or plain patch) afterwards
  std::optional<std::pair<std::string, Bytes>> first;  // target role, prOk: the new first entry
  std::string readError;            // target role, prOk: why the new archive did not read back whole
  std::vector<std::pair<std::string, Bytes>> entries;  // ... or every entry it holds
};

class SilentView : public PatchCommandView {
 public:
  void ShowError(const std::string&) override {}
  void ShowSuccess(const std::string&) override {}
  void BeginRun() override {}
  void EndRun() override {}
};

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The first entry alone, read back with its CRC checked.
std::optional<std::pair<std::string, Bytes>> FirstEntry(const std::string& path) {
  unzFile archive = unzOpen64(path.c_str());
  if (!archive) return std::nullopt;
  std::optional<std::pair<std::string, Bytes>> result;
  unz_file_info64 info;
  std::vector<char> name(65536);
  if (unzGoToFirstFile(archive) == UNZ_OK &&
      unzGetCurrentFileInfo64(archive, &info, name.data(), 65536, nullptr, 0, nullptr, 0) == UNZ_OK &&
      unzOpenCurrentFile(archive) == UNZ_OK) {
    Bytes data;
    char buffer[8192];
    int got;
    while ((got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) data.append(buffer, got);
    if (unzCloseCurrentFile(archive) == UNZ_OK && got == 0) {
      result.emplace(std::string(name.data(), info.size_filename), data);
    }
  }
  unzClose(archive);
  return result;
}

std::string RunInChild(Role role, const Bytes& archive, const std::string& files, const std::string& input) {
  const std::string target = files + (role == Role::Patch ? "/game.bin" : "/game.zip");
  const std::string patch = input + (role == Role::Patch ? "/hack.zip" : "/hack.ips");
  WriteFile(target, role == Role::Patch ? kPlainTarget : archive);
  WriteFile(patch, role == Role::Patch ? archive : kFixedPatch);
  child::Report report;
  if (role == Role::Patch) {
    SilentView view;
    CommandFiles services;
    const CommandResult result = RunPatchCommand(target, patch, kOptions, nullptr, view, services);
    report.PutInt(static_cast<int>(result.outcome));
    report.PutInt(result.code);
  } else {
    report.PutInt(-1);
    report.PutInt(Apply(target, patch, kOptions));
  }
  report.Put(ReadFile(target));
  report.PutList(NamesIn(files));
  report.Put(ReadFile(patch));
  const auto first = FirstEntry(target);
  report.PutInt(first ? 1 : 0);
  if (first) {
    report.Put(first->first);
    report.Put(first->second);
  }
  try {
    const auto entries = ReadZip(target);
    report.Put("");
    report.PutInt(static_cast<int64_t>(entries.size()));
    for (const auto& e : entries) {
      report.Put(e.name);
      report.Put(e.data);
    }
  } catch (const std::exception& e) {
    report.Put(e.what());
    report.PutInt(0);
  }
  return report.Data();
}

// Runs the archive in a child; false (with a failure added) when the child crashed.
bool Observe(Role role, const Bytes& archive, Observed& seen) {
  TempFolder dir;
  const std::string files = dir / "files";
  const std::string input = dir / "input";
  // The engine and the command sync what they write; on a RAM disk of the child's
  // own, over the test's folder, that costs nothing, and a sweep of a thousand runs
  // stays quick. Where mounts are not allowed the runs go to the disk.
  const bool onRamDisk = child::PrivateMountsAllowed(dir.path());
  // 10 CPU seconds: a run over a few hundred bytes that takes longer is stuck.
  const child::ChildResult child = child::RunInChild(
      [&] {
        if (onRamDisk && !child::MountPrivateTmpfs(dir.path(), 16 << 20)) throw std::runtime_error("no RAM disk");
        ::mkdir(files.c_str(), 0755);
        ::mkdir(input.c_str(), 0755);
        return RunInChild(role, archive, files, input);
      },
      10);
  if (!child.exitedNormally || child.status != 0) {
    ADD_FAILURE() << child.Describe();
    return false;
  }
  child::Report report(child.report);
  seen.outcome = report.GetInt();
  seen.code = report.GetInt();
  seen.target = report.Get();
  seen.names = report.GetList();
  seen.input = report.Get();
  if (report.GetInt()) {
    std::string name = report.Get();
    seen.first.emplace(std::move(name), report.Get());
  }
  seen.readError = report.Get();
  for (int64_t i = report.GetInt(); i > 0; --i) {
    std::string name = report.Get();
    seen.entries.emplace_back(std::move(name), report.Get());
  }
  return true;
}

void ExpectOnlyRunFiles(const std::vector<std::string>& names, const std::string& target) {
  EXPECT_TRUE(std::find(names.begin(), names.end(), target) != names.end()) << "the target is gone";
  for (const std::string& name : names) {
    EXPECT_TRUE(name == target || name == target + ".BAK" || name == target + ".LOG.TXT") << "left behind: " << name;
  }
}

// `intended`: the entries the archive was made from, compared in full when the
// target role gives prOk; null where damage may have changed names or entries.
void Check(Role role, Verdict verdict, const Bytes& archive, const std::vector<forge::Entry>* intended) {
  Observed seen;
  if (!Observe(role, archive, seen)) return;
  if (role == Role::Patch) {
    EXPECT_EQ(seen.outcome, static_cast<int>(CommandOutcome::Ran)) << "the target could not be restored";
    EXPECT_TRUE(seen.code == prOk || seen.code == prBadPatch) << "code " << seen.code;
    if (verdict == Verdict::Fail) {
      EXPECT_EQ(seen.code, prBadPatch);
    } else if (verdict == Verdict::Pass) {
      EXPECT_EQ(seen.code, prOk);
    }
    const Bytes expected = seen.code == prOk ? ApplyModel(kPlainTarget, kPatch) : kPlainTarget;
    EXPECT_TRUE(seen.target == expected) << (seen.code == prOk ? "not patched by the right entry"
                                                               : "not as it was after the failure");
    EXPECT_TRUE(seen.input == archive) << "the patch archive was changed";
    ExpectOnlyRunFiles(seen.names, "game.bin");
    return;
  }
  EXPECT_TRUE(seen.code == prOk || seen.code == prBadTarget || seen.code == prZipFailed) << "code " << seen.code;
  if (verdict == Verdict::Fail) {
    EXPECT_NE(seen.code, prOk);
  } else if (verdict == Verdict::Pass) {
    EXPECT_EQ(seen.code, prOk);
  }
  if (seen.code != prOk) {
    EXPECT_TRUE(seen.target == archive) << "a failed run changed the archive";
  } else {
    ASSERT_TRUE(seen.first.has_value()) << "the new archive's first entry does not read back";
    EXPECT_TRUE(seen.first->second == ApplyModel(kGame, kFixedPatch)) << "the first entry is not patched right";
    if (intended) {
      // The patched entry (the first that is no folder) comes first, the others
      // follow in their order.
      std::vector<forge::Entry> order = *intended;
      const auto patched = std::find_if(order.begin(), order.end(), [](const forge::Entry& e) {
        return e.name.empty() || (e.name.back() != '/' && e.name.back() != '\\');
      });
      if (patched != order.end()) std::rotate(order.begin(), patched, patched + 1);
      EXPECT_EQ(seen.readError, "");
      ASSERT_EQ(seen.entries.size(), order.size());
      EXPECT_EQ(seen.entries[0].first, order[0].name);
      for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_EQ(seen.entries[i].first, order[i].name) << "entry " << i << " renamed";
        EXPECT_TRUE(seen.entries[i].second == order[i].content) << "entry " << i << " changed";
      }
    }
  }
  ExpectOnlyRunFiles(seen.names, "game.zip");
}

forge::Entry Key(const Bytes& payload) { return {"HACK.IPS", payload}; }
forge::Entry Note() { return {"README.TXT", "Read me first.\n", 0}; }

struct Forged {
  std::vector<forge::Entry> entries;
  forge::EndRecord end;
};
Forged One(forge::Entry e) { return {{std::move(e)}, {}}; }
Forged Two(forge::Entry a, forge::Entry b) { return {{std::move(a), std::move(b)}, {}}; }

// The key entry with a change made to it.
Forged Changed(const Bytes& payload, const std::function<void(forge::Entry&)>& change) {
  forge::Entry e = Key(payload);
  change(e);
  return One(e);
}
Forged Named(const Bytes& payload, const std::string& name) {
  return Changed(payload, [&](forge::Entry& e) { e.name = name; });
}
// A name of `size` bytes that ends in ".IPS".
std::string LongName(size_t size) { return Bytes(size - 4, 'n') + ".IPS"; }

// An extra block whose stated size runs past the end of the field.
const Bytes kOverrunningExtra = Bytes("\x99\x99\x00\x01", 4) + "ab";
// One whose size, read as a signed 16-bit number, is -4.
const Bytes kNegativeExtra = Bytes("\x99\x99\xFC\xFF", 4) + "abcd";

struct Case {
  const char* what;
  std::function<Forged(const Bytes& payload)> make;
  Verdict asPatch;
  Verdict asTarget;
};

using V = Verdict;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Sound archives, as controls.
      {"sound, deflated", [](const Bytes& p) { return One(Key(p)); }, V::Pass, V::Pass},
      {"sound, stored", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.method = 0; }); }, V::Pass,
       V::Pass},
      {"sound, a note after it", [](const Bytes& p) { return Two(Key(p), Note()); }, V::Pass, V::Pass},
      // Sound data with the descriptor flag; the sizes stand in the headers anyway.
      {"data-descriptor flag", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.flag = 8; }); },
       V::Pass, V::Pass},

      // The data that is used is damaged, or the headers lie about it.
      {"CRC wrong in both headers: the data does not check",
       [](const Bytes& p) { return Changed(p, [&](forge::Entry& e) { e.crc = forge::Crc32(p) ^ 1; }); }, V::Fail,
       V::Fail},
      {"CRC wrong in the central directory only: the headers disagree",
       [](const Bytes& p) { return Changed(p, [&](forge::Entry& e) { e.centralCrc = forge::Crc32(p) ^ 0x80000000; }); },
       V::Fail, V::Fail},
      {"deflate data of the reserved block type 3",
       [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.data = Bytes("\x07\x00\x00\x00", 4); }); },
       V::Fail, V::Fail},
      {"deflate stream cut in half, sizes telling the cut",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) {
           const Bytes d = forge::Deflate(p);
           e.data = d.substr(0, d.size() / 2);
         });
       },
       V::Fail, V::Fail},
      {"deflate stream with its middle byte flipped",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) {
           Bytes d = forge::Deflate(p);
           d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x55);
           e.data = d;
         });
       },
       V::Fail, V::Fail},
      {"uncompressed size 10 bytes too large",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) { e.uncompressedSize = static_cast<uint32_t>(p.size() + 10); });
       },
       V::Fail, V::Fail},
      {"uncompressed size 10 bytes too small",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) { e.uncompressedSize = static_cast<uint32_t>(p.size() - 10); });
       },
       V::Fail, V::Fail},
      {"stored, compressed size 10 bytes short of the data",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) {
           e.method = 0;
           e.compressedSize = static_cast<uint32_t>(p.size() - 10);
         });
       },
       V::Fail, V::Fail},
      // The deflate stream may end before the size runs out; then the data is whole.
      {"compressed size past the end of the archive",
       [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.compressedSize = 100000; }); }, V::Either,
       V::Either},
      {"uncompressed size differs between the two headers",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) { e.localUncompressedSize = static_cast<uint32_t>(p.size() + 1); });
       },
       V::Fail, V::Fail},
      {"local header signature damaged",
       [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.localSignature = 0x04034B51; }); }, V::Fail,
       V::Fail},

      // Methods the reader does not inflate: their bytes would come back raw.
      {"method 1 (shrunk)", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.method = 1; }); },
       V::Fail, V::Fail},
      {"method 9 (deflate64)",
       [](const Bytes& p) {
         return Changed(p, [&](forge::Entry& e) {
           e.method = 9;
           e.data = forge::Deflate(p);
         });
       },
       V::Fail, V::Fail},
      {"method 12 (bzip2)", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.method = 12; }); },
       V::Fail, V::Fail},
      {"method 14 (LZMA)", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.method = 14; }); },
       V::Fail, V::Fail},
      {"method 99 (AES)", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.method = 99; }); },
       V::Fail, V::Fail},
      // Encrypted data reads as noise without the password.
      {"encryption flag", [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.flag = 1; }); }, V::Fail,
       V::Fail},
      {"encryption and data-descriptor flags",
       [](const Bytes& p) { return Changed(p, [](forge::Entry& e) { e.flag = 9; }); }, V::Fail, V::Fail},

      // Names. A patch is never written out under its name, so any name will do; a
      // target's entry name goes into the new archive and is refused when unsafe.
      {"name \"../HACK.IPS\"", [](const Bytes& p) { return Named(p, "../HACK.IPS"); }, V::Pass, V::Fail},
      {"name \"a/../../HACK.IPS\"", [](const Bytes& p) { return Named(p, "a/../../HACK.IPS"); }, V::Pass, V::Fail},
      {"name \"..\\HACK.IPS\"", [](const Bytes& p) { return Named(p, "..\\HACK.IPS"); }, V::Pass, V::Fail},
      {"name \"..\"", [](const Bytes& p) { return Named(p, ".."); }, V::Pass, V::Fail},
      {"absolute name \"/tmp/HACK.IPS\"", [](const Bytes& p) { return Named(p, "/tmp/HACK.IPS"); }, V::Pass,
       V::Fail},
      {"absolute name \"\\HACK.IPS\"", [](const Bytes& p) { return Named(p, "\\HACK.IPS"); }, V::Pass, V::Fail},
      {"drive-letter name \"C:\\HACK.IPS\"", [](const Bytes& p) { return Named(p, "C:\\HACK.IPS"); }, V::Pass,
       V::Fail},
      {"drive-relative name \"c:HACK.IPS\"", [](const Bytes& p) { return Named(p, "c:HACK.IPS"); }, V::Pass,
       V::Fail},
      {"empty name", [](const Bytes& p) { return Named(p, ""); }, V::Pass, V::Fail},
      {"name with a NUL byte", [](const Bytes& p) { return Named(p, Bytes("HACK\0.IPS", 9)); }, V::Pass, V::Fail},
      {"name of 255 bytes", [](const Bytes& p) { return Named(p, LongName(255)); }, V::Pass, V::Pass},
      {"name of 256 bytes", [](const Bytes& p) { return Named(p, LongName(256)); }, V::Pass, V::Fail},
      {"name of 4,000 bytes", [](const Bytes& p) { return Named(p, LongName(4000)); }, V::Pass, V::Fail},

      // Entries and the directory.
      {"two entries of one name, the first the real one",
       [](const Bytes& p) { return Two(Key(p), {"HACK.IPS", kDecoyPatch}); }, V::Pass, V::Pass},
      // A folder entry holds nothing to patch: the file after it is the target.
      {"a folder first, the file second", [](const Bytes& p) { return Two({"dir/", ""}, {"dir/HACK.IPS", p}); },
       V::Pass, V::Pass},
      {"folders only", [](const Bytes&) { return Two({"dir/", ""}, {"dir/sub/", ""}); }, V::Fail, V::Fail},
      {"no entries", [](const Bytes&) { return Forged{}; }, V::Fail, V::Fail},
      // The patch is found before the directory runs out; a target's run needs it all.
      {"directory count one too many",
       [](const Bytes& p) {
         Forged f = One(Key(p));
         f.end.entryCount = 2;
         return f;
       },
       V::Either, V::Either},
      {"directory offset one too far",
       [](const Bytes& p) {
         Forged f = One(Key(p));
         f.end.directoryOffset = static_cast<uint32_t>(forge::LayoutOf(f.entries).central[0] + 1);
         return f;
       },
       V::Fail, V::Fail},
      // A sound archive, but its end record lies further from the end than some
      // readers look.
      {"archive comment of 65,535 bytes",
       [](const Bytes& p) {
         Forged f = One(Key(p));
         f.end.comment = Bytes(65535, 'c');
         return f;
       },
       V::Either, V::Either},

      // Extra fields: never read for the patch; a target's further entries are
      // carried over with theirs, and they come from the archive unchecked.
      {"the used entry's extra blocks overrun their fields",
       [](const Bytes& p) {
         return Changed(p, [](forge::Entry& e) { e.localExtra = e.centralExtra = kOverrunningExtra; });
       },
       V::Pass, V::Pass},
      {"a further entry's central extra block overruns its field",
       [](const Bytes& p) {
         forge::Entry note = Note();
         note.centralExtra = kOverrunningExtra;
         return Two(Key(p), note);
       },
       V::Pass, V::Either},
      {"a further entry's local extra block overruns its field",
       [](const Bytes& p) {
         forge::Entry note = Note();
         note.localExtra = kOverrunningExtra;
         return Two(Key(p), note);
       },
       V::Pass, V::Either},
      {"a further entry's extra block has a size that reads as negative",
       [](const Bytes& p) {
         forge::Entry note = Note();
         note.localExtra = kNegativeExtra;
         return Two(Key(p), note);
       },
       V::Pass, V::Either},
      // Carried over, it must keep its whole name.
      {"a further entry with a NUL in its name",
       [](const Bytes& p) { return Two(Key(p), {Bytes("READ\0ME.TXT", 11), "notes", 0}); }, V::Pass, V::Either},
  };
  return cases;
}

TEST(MalformedArchives, TableOfLies) {
  for (const Case& c : Cases()) {
    for (Role role : {Role::Patch, Role::Target}) {
      SCOPED_TRACE(std::string(c.what) + (role == Role::Patch ? " (as the patch)" : " (as the target)"));
      const Forged forged = c.make(role == Role::Patch ? kPatch : kGame);
      Check(role, role == Role::Patch ? c.asPatch : c.asTarget, forge::Build(forged.entries, forged.end),
            &forged.entries);
    }
  }
}

// The archive the sweeps start from: the used entry deflated, a note stored after it.
std::vector<forge::Entry> SweepEntries(Role role) { return {Key(role == Role::Patch ? kPatch : kGame), Note()}; }

TEST(MalformedArchives, EveryTruncation) {
  for (Role role : {Role::Patch, Role::Target}) {
    const Bytes whole = forge::Build(SweepEntries(role));
    // The end record closes with the directory's offset and the comment length,
    // whose top bytes are zeros here; minizip reads bytes missing at the end of the
    // file as zeros, so cutting only those loses nothing and may still give prOk.
    // Every other cut loses part of the data, the directory or the end record.
    const size_t lastKept = whole.find_last_not_of('\0');
    for (size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(whole.size()) + " bytes" +
                   (role == Role::Patch ? " (as the patch)" : " (as the target)"));
      Check(role, size > lastKept ? Verdict::Either : Verdict::Fail, whole.substr(0, size), nullptr);
    }
  }
}

TEST(MalformedArchives, EveryHeaderByteDamaged) {
  for (Role role : {Role::Patch, Role::Target}) {
    const std::vector<forge::Entry> entries = SweepEntries(role);
    const Bytes whole = forge::Build(entries);
    const forge::Layout layout = forge::LayoutOf(entries);
    // The fixed part and the name of each header, and the end record. Some damage is
    // harmless (a date, an attribute): only the invariants are checked, not a verdict.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < entries.size(); ++i) {
      for (size_t k = 0; k < 30 + entries[i].name.size(); ++k) offsets.push_back(layout.local[i] + k);
      for (size_t k = 0; k < 46 + entries[i].name.size(); ++k) offsets.push_back(layout.central[i] + k);
    }
    for (size_t k = 0; k < 22; ++k) offsets.push_back(layout.end + k);
    for (size_t offset : offsets) {
      SCOPED_TRACE("byte " + std::to_string(offset) + " inverted" +
                   (role == Role::Patch ? " (as the patch)" : " (as the target)"));
      Bytes damaged = whole;
      damaged[offset] = static_cast<char>(~damaged[offset]);
      Check(role, Verdict::Either, damaged, nullptr);
    }
  }
}

}  // namespace
