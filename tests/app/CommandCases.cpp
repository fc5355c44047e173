// The files behind each command case.
#include "CommandCases.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

using namespace testfiles;

namespace {

// Marks the archive's second entry (in its central directory) as LZMA-compressed:
// the engine cannot carry such an entry over into the new archive, so the target
// cannot be re-encoded.
void SpoilSecondEntry(const std::string& path) {
  Bytes zip = ReadFile(path);
  const size_t first = zip.find("PK\x01\x02");
  const size_t second = zip.find("PK\x01\x02", first + 4);
  if (second == Bytes::npos) throw std::runtime_error("no second central directory entry");
  zip[second + 10] = 14;  // compression method: LZMA
  zip[second + 11] = 0x00;
  WriteFile(path, zip);
}

}  // namespace

const std::vector<int32_t>& CommandCaseCodes() {
  static const std::vector<int32_t> codes{prOk, prBadPatch, prPatchOpenFailed, prZipFailed, prBadTarget,
                                          prBackupFailed};
  return codes;
}

CommandCase MakeCommandCase(const TempFolder& dir, int32_t code) {
  const Bytes original = "0123456789abcdefghij";
  const Bytes goodPatch = IpsBuilder().Plain(2, "XYZ").Run(12, 4, '!').Build();
  CommandCase c{"", code, dir / "game.smc", dir / "hack.ips", 0, original, original};
  switch (code) {
    case prOk:
      c.name = "a plain patch applies";
      c.after = ApplyModel(original, goodPatch);
      WriteFile(c.target, original);
      WriteFile(c.patch, goodPatch);
      break;
    case prBadPatch:
      // The first record is written, then the patch ends inside the second one:
      // the target really is changed before the failure.
      c.name = "the patch ends inside a record";
      WriteFile(c.target, original);
      WriteFile(c.patch, IpsBuilder().Plain(0, "ZZZZ").Raw(Bytes("\x00\x00\x08\x00", 4)).Build(false));
      break;
    case prPatchOpenFailed:
      c.name = "the patch is gone when the run starts";
      c.removePatchOnRun = true;
      c.cause = "\nNo such file or directory";
      WriteFile(c.target, original);
      WriteFile(c.patch, goodPatch);
      break;
    case prZipFailed: {
      c.name = "the target archive cannot be written back";
      c.target = dir / "game.zip";
      WriteZip(c.target, {{"game.smc", original}, {"readme.txt", "read me"}});
      SpoilSecondEntry(c.target);
      c.cause = "\nentry 'readme.txt' uses LZMA compression";
      c.before = c.after = ReadFile(c.target);
      WriteFile(c.patch, goodPatch);
      break;
    }
    case prBadTarget:
      // Named like an archive, but is none.
      c.name = "the target is no archive";
      c.target = dir / "game.zip";
      c.before = c.after = "not an archive at all";
      c.cause = "\nthe file is not a ZIP archive, or its directory cannot be read";
      WriteFile(c.target, c.before);
      WriteFile(c.patch, goodPatch);
      break;
    case prBackupFailed:
      // A folder already has the backup's name, so it cannot be put in place.
      c.name = "the backup copy cannot be made";
      c.options = 0x0001;
      WriteFile(c.target, original);
      WriteFile(c.patch, goodPatch);
      if (!std::filesystem::create_directory(c.target + ".BAK")) throw std::runtime_error("mkdir");
      WriteFile(c.target + ".BAK/keep", "x");
      c.cause = "\nIs a directory";
      break;
    default:
      throw std::invalid_argument("no case for this code");
  }
  return c;
}

CommandResult RunCase(const CommandCase& c, RecordingView& view, CommandFiles& files) {
  if (c.removePatchOnRun) view.onBegin = [&c] { std::remove(c.patch.c_str()); };
  RecordedEvents().clear();
  return RunPatchCommand(c.target, c.patch, c.options, RecordEvent, view, files);
}
