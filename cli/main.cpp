// varnel-cli: the window's patch command for scripts and batch work. It runs the
// same RunPatchCommand as the main window, prints the same messages (success on
// standard output, failures on standard error) and turns the outcome into an exit
// status: the engine's result code, or one of the <sysexits.h> codes for the
// command's own failures (their values, so that Windows, which has no such
// header, gives the same).
#include <cstdio>
#include <string>
#include <vector>

#include "Console.h"
#include "PatchCommand.h"
#include "PatchList.h"
#include "StatusLine.h"
#include "VarnelVersion.h"

namespace {

// The exit statuses of <sysexits.h> that the command uses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;      // EX_USAGE
constexpr int kExitNoInput = 66;    // EX_NOINPUT
constexpr int kExitCantCreate = 73;  // EX_CANTCREAT
constexpr int kExitIoError = 74;    // EX_IOERR
constexpr int kExitOsError = 71;    // EX_OSERR
constexpr int kExitTempFail = 75;   // EX_TEMPFAIL

const char* const kUsage =
    "Usage: varnel-cli [--backup] [--log] [--quiet] [--ignore-checksum] [--all-entries]\n"
    "                  TARGET PATCH [PATCH...]\n"
    "       varnel-cli --info PATCH [TARGET]\n"
    "       varnel-cli --info TARGET PATCH [PATCH...]\n"
    "       varnel-cli --help | --version\n";

const char* const kHelp =
    "\n"
    "Applies the patch PATCH to the file TARGET in place, as the Varnel window\n"
    "does. The patch's format is told by its first bytes, whatever its name: IPS,\n"
    "IPS32, BPS, UPS, PPF (1.0, 2.0, 3.0) or VCDIFF (xdelta). BPS and UPS patches\n"
    "carry CRC32s of the file they are made for and of the file they make: the\n"
    "target is checked before anything changes and the result after. A PPF with a\n"
    "block check has the target's 1024 bytes at 0x9320 (0x80A0 for a GI image)\n"
    "checked first. An xdelta patch checks each stretch it makes (its windows'\n"
    "Adler-32) and restores the file when one fails. Either file may be a ZIP\n"
    "archive (a name ending in .zip, any case): the patch is read from the\n"
    "archive's first entry ending in .ips, .bps, .ups, .ppf, .xdelta or .vcdiff,\n"
    "else from its last entry; a target archive has its first entry patched and\n"
    "is rewritten.\n"
    "\n"
    "Given several patches, applies them in the order given, in one run: each may\n"
    "be of another format, and a BPS or UPS patch after the first is checked\n"
    "against the file the patches before it make. The backup is of the file as it\n"
    "was before the first patch, the log has one section per patch, and a target\n"
    "archive is extracted and rewritten once. When any patch fails, the target is\n"
    "restored to what it was before the first one, and the message names the\n"
    "patch that failed (\"Patch 2 of 3 failed: PATH\").\n"
    "\n"
    "Options:\n"
    "  --backup   keep the target's old content in TARGET.BAK\n"
    "  --log      list every record applied in TARGET.LOG.TXT\n"
    "  --quiet    show no status line\n"
    "  --ignore-checksum\n"
    "             apply a BPS or UPS patch to a file other than the one it was\n"
    "             made for, and do not check the result's CRC32 (nor an xdelta\n"
    "             patch's window checksums); apply a PPF whatever its block\n"
    "             check says\n"
    "  --all-entries\n"
    "             apply every entry of a ZIP patch whose name ends in .ips,\n"
    "             .bps, .ups, .ppf, .xdelta or .vcdiff, in the order of the\n"
    "             archive's directory, each as a patch of its own\n"
    "  --info     show the patch's format and, for BPS and UPS, the sizes and\n"
    "             CRC32s it expects and makes (for PPF its description and\n"
    "             block check, for xdelta the sizes it reads and makes); given\n"
    "             TARGET, whether it is the file the patch was made for,\n"
    "             already patched, or another file.\n"
    "             With a target and several patches, each patch in turn and\n"
    "             whether its base is what the patches before it make. Changes\n"
    "             nothing; exits 0, 7 (another file) or 8 (patched), for the\n"
    "             first patch that does not fit. --info with two files takes\n"
    "             the first as the patch (PATCH TARGET) when its first bytes are\n"
    "             a patch's or its name ends in .zip, else as the target\n"
    "             (TARGET PATCH); with three or more, the first is the target\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: the next arguments are the files\n"
    "\n"
    "The target is first copied to TARGET.tmp (or the next free name), which is put\n"
    "back when patching fails or is interrupted and deleted afterwards. A run that\n"
    "was killed is undone by the next run on the same file. On a terminal a status\n"
    "line on standard error shows the record being applied.\n"
    "\n"
    "Exit status:\n"
    "  0    the file was patched\n"
    "  1-6  patching failed with that result code and the target was restored:\n"
    "       1 invalid patch, 2 patch cannot be opened, 4 ZIP encoding failed,\n"
    "       5 invalid target, 6 backup copy failed (3 never occurs: a log that\n"
    "       cannot be created is skipped)\n"
    "  7    the target is not the file the BPS, UPS or PPF patch was made for (an\n"
    "       xdelta patch's: shorter than what it reads); nothing was changed\n"
    "  8    the target is already the file the patch makes; nothing was changed\n"
    "  9    the result's CRC32 is not the patch's, or an xdelta window's Adler-32;\n"
    "       the target was restored\n"
    "  64   usage error, or TARGET and PATCH are the same file\n"
    "  66   one of the files doesn't exist\n"
    "  71   this program's own messages could not be written\n"
    "  73   the safety copy cannot be made; nothing was changed\n"
    "  74   patching failed and the target could not be restored, or the patched\n"
    "       target could not be synced to the disk; its safety copy is kept\n"
    "       under the name printed; or an interrupted run was found that cannot\n"
    "       be undone on this file, and nothing was written\n"
    "  75   another run is patching the same file; nothing was changed\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM or SIGHUP); the target was\n"
    "       restored\n";

struct Arguments {
  enum class Action { Patch, Help, Version, Info } action = Action::Patch;
  bool backup = false;
  bool ignoreChecksum = false;
  bool allEntries = false;
  bool log = false;
  bool quiet = false;
  std::vector<std::string> files;
};

// Returns an empty text when the arguments make sense, else what is wrong.
std::string ParseArguments(const std::vector<std::string>& argv, Arguments& args) {
  if (argv.size() == 1 && argv[0] == "--help") {
    args.action = Arguments::Action::Help;
    return {};
  }
  if (argv.size() == 1 && argv[0] == "--version") {
    args.action = Arguments::Action::Version;
    return {};
  }
  if (!argv.empty() && argv[0] == "--info") {
    args.action = Arguments::Action::Info;
    args.files.assign(argv.begin() + 1, argv.end());
    if (!args.files.empty() && args.files[0] == "--") args.files.erase(args.files.begin());
    if (args.files.empty()) return "PATCH is missing";
    return {};
  }
  bool options = true;
  for (const std::string& arg : argv) {
    // A lone "-" is a file name, as it is for most tools that take paths.
    if (!options || arg.size() < 2 || arg[0] != '-') {
      args.files.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "--backup") {
      args.backup = true;
    } else if (arg == "--log") {
      args.log = true;
    } else if (arg == "--quiet") {
      args.quiet = true;
    } else if (arg == "--ignore-checksum") {
      args.ignoreChecksum = true;
    } else if (arg == "--all-entries") {
      args.allEntries = true;
    } else if (arg == "--help" || arg == "--version" || arg == "--info") {
      return arg + " takes no other arguments";
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  if (args.files.size() < 2) return args.files.empty() ? "TARGET and PATCH are missing" : "PATCH is missing";
  return {};
}

class TerminalView : public PatchCommandView {
 public:
  // The status line is wiped first: the message is shown while the run is still
  // "on screen", exactly where the window shows its box over the progress window.
  void ShowError(const std::string& message) override {
    statusline::Clear();
    console::Write(stderr, message + "\n");
  }
  void ShowSuccess(const std::string& message) override {
    statusline::Clear();
    console::Write(stdout, message + "\n");
  }
  void BeginRun() override {}
  void EndRun() override { statusline::Clear(); }
  void ShowNotice(const std::string& message) override {
    statusline::Clear();
    console::Write(stderr, message + "\n");
  }
  void ShowRemark(const std::string& message) override { ShowNotice(message); }
  std::string CauseLine(const std::string& path, const std::string& cause) override { return path + ": " + cause; }
  void ShowStep(int32_t step, int64_t done, int64_t total) override { statusline::Step(step, done, total); }
};

int ExitStatus(const CommandResult& result) {
  switch (result.outcome) {
    case CommandOutcome::MissingFile: return kExitNoInput;
    case CommandOutcome::SafetyCopyFailed: return kExitCantCreate;
    case CommandOutcome::RestoreFailed: return kExitIoError;
    case CommandOutcome::SyncFailed: return kExitIoError;
    case CommandOutcome::Busy: return kExitTempFail;
    case CommandOutcome::SameFile: return kExitUsage;
    case CommandOutcome::Interrupted: return console::StopStatus();
    case CommandOutcome::Ran: break;
  }
  // Anything outside the failure codes is reported as success, as its message is.
  return IsFailureCode(result.code) ? result.code : kExitOk;
}

// "1024 bytes, CRC32 0A1B2C3D"
std::string Sized(uint64_t size, uint32_t crc) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu bytes, CRC32 %08X", static_cast<unsigned long long>(size),
                static_cast<unsigned>(crc));
  return text;
}

// A patch --info could not read: the message, and the status.
int InfoFailure(PatchResult result, const std::string& path) {
  const std::string message = result == prBadTarget ? "The target file cannot be read." :
                              result == prBadPatch  ? "The file is not a valid patch."
                                                    : "Cannot open the specified patch.";
  const std::string cause = PatchFailureCause();
  const bool written = console::Write(stderr, message + (cause.empty() ? "" : "\n" + path + ": " + cause) + "\n");
  return written ? (result == prBadTarget ? kExitNoInput : result) : kExitOsError;
}

// --info TARGET PATCH...: each patch in turn, and whether its base is what the
// steps before it make. Nothing is applied: the file the patches before a BPS or
// UPS patch make is known by its size and CRC32 only where each of them is a
// BPS or UPS patch that fitted; after an IPS patch it cannot be told.
int ShowChainInfo(const std::vector<std::string>& files) {
  const std::string& targetPath = files[0];
  const size_t count = files.size() - 1;
  // What the steps so far make, where known: size and CRC32, and whether a
  // copier's header stands before it (then the CRC32 is of what follows it).
  bool known = true;
  bool header = false;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string text;
  int status = kExitOk;
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = files[i + 1];
    std::vector<char> patch(path.begin(), path.end());
    patch.push_back('\0');
    PatchDescription d;
    const PatchResult result = DescribePatch(patch.data(), i == 0 ? targetPath.c_str() : nullptr, d);
    if (result != prOk) {
      if (!console::Write(stdout, text)) return kExitOsError;
      return InfoFailure(result, result == prBadTarget ? targetPath : path);
    }
    text += (i ? "\n" : "") + std::string("Patch ") + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
            path + "\nFormat: " + d.format + "\n";
    if (!d.checked) {
      text += "The format carries no sizes or checksums.\n";
      known = false;
      continue;
    }
    text += "Made for: " + Sized(d.sourceSize, d.sourceCrc) + "\nMakes: " + Sized(d.targetSize, d.targetCrc) + "\n";
    PatchVerdict verdict = pvNone;
    if (i == 0) {
      text += "File: " + Sized(d.fileSize, d.fileCrc) + "\n";
      verdict = d.verdict;
      header = d.copierHeader;
    } else if (known) {
      verdict = size == d.sourceSize && crc == d.sourceCrc   ? pvRightBase
                : size == d.targetSize && crc == d.targetCrc ? pvAlreadyPatched
                                                             : pvWrongBase;
    }
    const char* after = header ? ", after a 512-byte copier header" : "";
    const std::string what = i == 0 ? "The file" : "What the patches before it make";
    switch (verdict) {
      case pvRightBase:
        text += what + " is the one the patch was made for" + after + ".\n";
        break;
      case pvAlreadyPatched:
        text += what + " is already patched" + after + ".\n";
        if (status == kExitOk) status = prAlreadyPatched;
        break;
      case pvWrongBase:
        text += what + " is not the one the patch was made for.\n";
        if (status == kExitOk) status = prWrongBase;
        break;
      default:
        text += "Whether its base is what the patches before it make cannot be told before they are applied: "
                "an IPS patch carries no checksums.\n";
        break;
    }
    // A patch that fits makes the file it names; after one that does not, what
    // the next one gets is not known.
    known = verdict == pvRightBase;
    size = d.targetSize;
    crc = d.targetCrc;
  }
  return console::Write(stdout, text) ? status : kExitOsError;
}

// --info: what the patch says of itself and, given a file, how it stands to it.
int ShowInfo(const Arguments& args) {
  const bool chain = args.files.size() > 2 || (args.files.size() == 2 && !LooksLikePatch(args.files[0]));
  if (chain) return ShowChainInfo(args.files);
  std::vector<char> patch(args.files[0].begin(), args.files[0].end());
  patch.push_back('\0');
  const char* target = args.files.size() > 1 ? args.files[1].c_str() : nullptr;
  PatchDescription d;
  const PatchResult result = DescribePatch(patch.data(), target, d);
  if (result != prOk) return InfoFailure(result, result == prBadTarget ? args.files[1] : args.files[0]);
  const auto sized = Sized;
  std::string text = std::string("Format: ") + d.format + "\n";
  int status = kExitOk;
  if (d.details[0]) {
    // PPF: its description, and given a file, what its block check says of it.
    text += std::string(d.details) + "\n";
    if (target && d.verdict == pvRightBase) text += "The file passes the patch's block check.\n";
    if (target && d.verdict == pvNone) text += "The patch has no block check: it cannot tell the file it was made for.\n";
    if (target && d.verdict == pvWrongBase) {
      text += std::string("The file is not the one the patch was made for: ") + PatchFailureCause() + ".\n";
      status = prWrongBase;
    }
  } else if (d.windowChecked) {
    text += "Reads: " + std::to_string(d.sourceSize) + " bytes of the file\n";
    text += "Makes: " + std::to_string(d.targetSize) + " bytes\n";
    text += "The format carries no checksum of the whole file; each window is checked by its Adler-32.\n";
  } else if (!d.checked) {
    text += "The format carries no sizes or checksums.\n";
  } else {
    text += "Made for: " + sized(d.sourceSize, d.sourceCrc) + "\n";
    text += "Makes: " + sized(d.targetSize, d.targetCrc) + "\n";
    if (target) {
      text += "File: " + sized(d.fileSize, d.fileCrc) + "\n";
      switch (d.verdict) {
        case pvRightBase:
          text += d.copierHeader ? "The file is the one the patch was made for, after a 512-byte copier header.\n"
                                 : "The file is the one the patch was made for.\n";
          break;
        case pvAlreadyPatched:
          text += d.copierHeader ? "The file is already patched, after a 512-byte copier header.\n"
                                 : "The file is already patched.\n";
          status = prAlreadyPatched;
          break;
        default:
          text += "The file is not the one the patch was made for.\n";
          status = prWrongBase;
          break;
      }
    }
  }
  return console::Write(stdout, text) ? status : kExitOsError;
}

}  // namespace

int main(int argc, char** argv) {
  console::Setup();
  Arguments args;
  const std::string problem = ParseArguments(console::Arguments(argc, argv), args);
  if (!problem.empty()) {
    console::Write(stderr, "varnel-cli: " + problem + "\n" + kUsage + "Try 'varnel-cli --help' for more.\n");
    return kExitUsage;
  }
  switch (args.action) {
    case Arguments::Action::Help:
      return console::Write(stdout, std::string(kUsage) + kHelp) ? kExitOk : kExitOsError;
    case Arguments::Action::Version:
      return console::Write(stdout, VARNEL_PRODUCT " (" VARNEL_VERSION ")\n") ? kExitOk : kExitOsError;
    case Arguments::Action::Info:
      return ShowInfo(args);
    case Arguments::Action::Patch:
      break;
  }
  SetChecksumsIgnored(args.ignoreChecksum);
  SetAllPatchEntries(args.allEntries);

  console::CatchStopRequests(RequestPatchStop);
  statusline::Start(!args.quiet && console::IsTerminal(stderr) ? stderr : nullptr);
  TerminalView view;
  const std::vector<std::string> patches(args.files.begin() + 1, args.files.end());
  const CommandResult result =
      RunPatchCommand(args.files[0], patches, OptionsWord(args.backup, args.log), statusline::Progress, view);
  // A message that never reached its reader is a failure of its own: a script
  // must not take silence for success.
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::fflush(stderr) == 0 &&
                       !std::ferror(stderr);
  return written ? ExitStatus(result) : kExitOsError;
}
