// Linux only, run by script/test after the Windows build: the Linux varnel-cli
// and the Windows varnel-cli.exe (under Wine) patch the same inputs, and every
// file each leaves, their messages and exit statuses must be the same, byte for
// byte. Names may differ in case only: on Windows the engine names the backup
// and the log after the upper-cased target path. Needs VARNEL_WINDOWS_CLI (the
// .exe) and WINEPREFIX in the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "TestFiles.h"

using namespace testfiles;

namespace {

struct Outcome {
  int status;
  Bytes out, err;
  std::vector<std::string> names;  // upper-cased, sorted
  std::vector<Bytes> contents;     // in the order of `names`
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `program` (a command prefix) in a copy of the inputs; the outputs go
// beside the folder, not into it.
Outcome RunIn(const TempFolder& dir, const std::string& program, const std::vector<std::string>& args,
          const std::function<void(const TempFolder&)>& inputs) {
  TempFolder work;
  inputs(work);
  std::string command = "cd " + Quote(work.path()) + " && " + program;
  for (const auto& arg : args) command += " " + Quote(arg);
  command += " >" + Quote(dir / "out") + " 2>" + Quote(dir / "err");
  const int raw = std::system(command.c_str());
  Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "out"), ReadFile(dir / "err"), {}, {}};
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& name : work.Names()) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // A FIFO would block the read, a folder has no bytes: only files are read.
    files.emplace_back(upper, std::filesystem::is_regular_file(work / name) ? ReadFile(work / name) : Bytes());
  }
  std::sort(files.begin(), files.end());
  for (auto& [name, content] : files) {
    run.names.push_back(name);
    run.contents.push_back(content);
  }
  return run;
}

Bytes Rom() {
  Bytes rom(300000, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>((i * 7 + 3) ^ (i >> 9));
  return rom;
}

TEST(CliEquivalence, SameFilesOnLinuxAndWindows) {
  const char* windowsCli = std::getenv("VARNEL_WINDOWS_CLI");
  ASSERT_NE(windowsCli, nullptr) << "set VARNEL_WINDOWS_CLI to varnel-cli.exe";
  const std::string linux = VARNEL_CLI;
  const std::string windows = "WINEDEBUG=-all wine " + Quote(windowsCli);

  // Line ends and Ctrl-Z in the data: a text-mode stream anywhere would show.
  const Bytes patch = IpsBuilder()
                          .Plain(0, "\r\n\x1a\n")
                          .Run(0x100, 5000, '\n')
                          .Plain(0x12345, "HACKED")
                          .Plain(299990, "past the end\r\n")
                          .Build();
  const struct {
    const char* name;
    const char* target;
    const char* patchName;
    std::vector<std::string> options;
  } cases[] = {
      {"plain onto plain", "game.smc", "hack.ips", {}},
      {"plain onto plain, backup and log", "game.smc", "hack.ips", {"--backup", "--log"}},
      {"zip patch onto plain, backup and log", "game.smc", "hack.zip", {"--backup", "--log"}},
      {"plain patch into zip, backup and log", "game.zip", "hack.ips", {"--backup", "--log"}},
      {"zip into zip, backup and log", "game.zip", "hack.zip", {"--log", "--backup"}},
      // Fails after records were applied: both restore the same original.
      {"patch cut short", "game.zip", "short.ips", {"--backup", "--log"}},
      {"missing patch", "game.smc", "gone.ips", {}},
      // There, but no file: the cause line names it ("Not a regular file"). Wine
      // opens a FIFO as a pipe and can tell nothing else of it.
      {"target is a FIFO", "fifo", "hack.ips", {}},
      {"patch is a folder", "game.smc", "roms", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inputs = [&](const TempFolder& dir) {
      WriteFile(dir / "game.smc", Rom());
      WriteZip(dir / "game.zip", {{"Game.smc", Rom()}, {"readme.txt", "keep me\r\n", 0}});
      WriteFile(dir / "hack.ips", patch);
      WriteZip(dir / "hack.zip", {{"notes.txt", "not the patch"}, {"HACK.IPS", patch}});
      WriteFile(dir / "short.ips", patch.substr(0, 40));
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
      std::filesystem::create_directory(dir / "roms");
    };
    std::vector<std::string> args = c.options;
    args.push_back(c.target);
    args.push_back(c.patchName);
    TempFolder outputs;
    const Outcome onLinux = RunIn(outputs, linux, args, inputs);
    const Outcome onWindows = RunIn(outputs, windows, args, inputs);

    EXPECT_EQ(onWindows.status, onLinux.status);
    EXPECT_EQ(onWindows.out, onLinux.out);
    EXPECT_EQ(onWindows.err, onLinux.err);
    ASSERT_EQ(onWindows.names, onLinux.names);
    for (size_t i = 0; i < onLinux.names.size(); ++i) {
      EXPECT_TRUE(onWindows.contents[i] == onLinux.contents[i]) << onLinux.names[i] << " differs";
    }
  }
}

}  // namespace
