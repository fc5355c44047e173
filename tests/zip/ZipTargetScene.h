// What the ZIP target suites share: one test's folders and what a refused run must
// leave.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZipTestSupport.h"

namespace ziptest {

// One test's files. The archive and the current folder sit two levels below the
// test's folder, so that a name climbing out with ".." would still land inside it
// and show in the listing. The current folder must stay empty: the working file
// never goes there.
struct Scene {
  testfiles::TempFolder dir;
  std::string base = MakeFolder(dir / "a/b");
  std::string roms = MakeFolder(base + "/roms");
  std::string archive = roms + "/game.zip";
  std::string patch = dir / "hack.ips";
  CurrentFolder cwd{MakeFolder(base + "/cwd")};

  std::vector<std::string> Listing() const { return Tree(dir.path()); }
};

inline testfiles::Bytes Numbered(size_t size) {
  testfiles::Bytes b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>('a' + i % 26);
  return b;
}

// What a refused run must leave: the archive as it was, no file added or removed
// anywhere in the test's folder, and no handle left open.
struct Untouched {
  const Scene& scene;
  testfiles::Bytes archive = testfiles::ReadFile(scene.archive);
  std::vector<std::string> listing = scene.Listing();
  size_t descriptors = testfiles::OpenDescriptorCount();

  void Check() const {
    EXPECT_TRUE(testfiles::ReadFile(scene.archive) == archive) << "the target archive was changed";
    EXPECT_EQ(scene.Listing(), listing);
    EXPECT_EQ(testfiles::OpenDescriptorCount(), descriptors);
  }
};

// The folder the run made beside the archive (where it keeps the working file and
// writes the new archive); empty when there is none.
inline std::string RunFolderBeside(const std::string& folder, const std::vector<std::string>& before) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && std::find(before.begin(), before.end(), name) == before.end()) {
      return entry.path().string();
    }
  }
  return {};
}

}  // namespace ziptest
