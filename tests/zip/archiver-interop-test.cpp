// Archives made by the archivers people use (Info-ZIP zip, 7-Zip, bsdtar and
// Python's zipfile) in every form they offer (stored, deflated, ZIP64, streamed
// with data descriptors, with comments, a folder first, UTF-8 names, an encrypted
// or LZMA entry second), each used as the target and as the patch.
//   As the target: the archive the run writes passes `unzip -t`, `7z t` and
// `python3 -m zipfile -t`, and holds the same entries in the same order (the
// patched one first) with the same names, dates, modes, flags and comments, the
// patched entry holding the patched bytes and every other entry its old ones. A
// refused archive is byte for byte as it was, nothing is left beside it, and the
// cause names the entry.
//   As the patch: the plain target gets exactly the patched bytes.
// The matrix of results is printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include "PatchEngine.h"
#include "TestFiles.h"
#include "ZipTestSupport.h"

using namespace testfiles;
using namespace ziptest;

namespace fs = std::filesystem;

namespace {

// Lists an archive as the tools see it: its comment, then per entry its name, date,
// system and attributes, UTF-8 flag, comment, method and content (entries read with
// the password "pw" where encrypted).
constexpr const char kLister[] = R"(
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
z.setpassword(b'pw')
print('comment', 'c' + z.comment.hex())
for i in z.infolist():
    try:
        data = z.read(i)
        content = '%d:%08x' % (len(data), zlib.crc32(data))
    except Exception as e:
        content = 'unreadable'
    print(i.filename.encode('utf-8', 'surrogateescape').hex(), '%d-%d-%d-%d-%d-%d' % i.date_time,
          i.create_system, i.external_attr, i.flag_bits & 0x800, 'c' + i.comment.hex(), i.compress_type, content)
)";

struct Listed {
  std::string comment;
  std::vector<std::vector<std::string>> entries;  // fields as printed
};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int Shell(const std::string& folder, const std::string& command) {
  const int status = std::system(("cd " + Quote(folder) + " && (" + command + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasTool(const char* tool) { return Shell(".", std::string("command -v ") + tool) == 0; }

Listed List(const std::string& archive, const std::string& scratch) {
  WriteFile(scratch + "/lister.py", kLister);
  const std::string out = scratch + "/listing.txt";
  if (Shell(scratch, "python3 lister.py " + Quote(archive) + " > " + Quote(out)) != 0) {
    throw std::runtime_error("python cannot list " + archive);
  }
  std::ifstream in(out);
  Listed listed;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.size() == 2 && fields[0] == "comment") {
      listed.comment = fields[1];
    } else if (fields.size() == 8) {
      listed.entries.push_back(fields);
    } else {
      throw std::runtime_error("unexpected listing line: " + line);
    }
  }
  return listed;
}

// Content as the lister shows it: length and CRC-32.
std::string Content(const Bytes& b) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
  return std::to_string(b.size()) + ":" + crc;
}

// The files the archivers pack, with fixed dates and distinct modes.
const Bytes kGame = NoiseBytes(6000, 77);
const Bytes kPatch = IpsBuilder().Plain(3, "PATCHED").Run(5000, 300, 'r').Plain(6100, "grown").Build();
Bytes Notes() {
  Bytes b;
  for (int i = 0; i < 200; ++i) b += "line " + std::to_string(i) + " of the notes\n";
  return b;
}

void Put(const std::string& path, const Bytes& content, mode_t mode) {
  WriteFile(path, content);
  ::chmod(path.c_str(), mode);
  const struct timeval times[2] = {{1614834368, 0}, {1614834368, 0}};  // 2021-03-04 05:06:08 UTC
  ::utimes(path.c_str(), times);
}

enum class Role { Target, Patch };

// One archive maker. Its command runs in the source folder, where FIRST is the
// file to patch (or the patch), "notes.txt" a second file, "roms/" a folder holding
// FIRST, and UTF8 a name with a letter beyond ASCII; it writes ../out.zip.
struct Maker {
  const char* tool;
  const char* form;
  const char* command;
  const char* refusal;  // as the target: the cause of the refusal, or null
  int32_t refusedWith = prZipFailed;
};

constexpr const char kBytesInFront[] =
    "the archive has bytes in front of its first entry (a self-extracting archive, or a file joined to it), which "
    "rewriting it would damage or drop";

const Maker kMakers[] = {
    {"zip", "stored", "zip -q -0 ../out.zip FIRST notes.txt", nullptr},
    {"zip", "deflate", "zip -q -9 ../out.zip FIRST notes.txt", nullptr},
    {"zip", "zip64", "zip -q -fz ../out.zip FIRST notes.txt", nullptr},
    {"zip", "streamed", "zip -q - FIRST notes.txt | cat > ../out.zip", nullptr},
    {"zip", "comments", "zip -q ../out.zip FIRST notes.txt && printf 'archive comment\\n' | zip -q -z ../out.zip",
     nullptr},
    {"zip", "folder first", "zip -q -r ../out.zip roms notes.txt", nullptr},
    {"zip", "UTF-8 name", "zip -q ../out.zip UTF8 notes.txt", nullptr},
    {"zip", "encrypted second", "zip -q ../out.zip FIRST && zip -q -P pw ../out.zip notes.txt", nullptr},
    // A symbolic link is not the file to patch: the first regular file is.
    {"zip", "link first", "ln -s FIRST link && zip -q -y ../out.zip link FIRST notes.txt", nullptr},
    // Bytes in front, the offsets left as they were (`cat stub a.zip`) or adjusted
    // to count them (`zip -A`, as for a self-extracting archive): rewriting would
    // damage the entries or drop the bytes.
    {"zip", "bytes in front",
     "zip -q ../whole.zip FIRST notes.txt && (printf 'a stub in front' && cat ../whole.zip) > ../out.zip",
     kBytesInFront, prBadTarget},
    {"zip", "bytes in front, offsets adjusted",
     "zip -q ../whole.zip FIRST notes.txt && (printf 'a stub in front' && cat ../whole.zip) > ../out.zip && "
     "zip -q -A ../out.zip",
     kBytesInFront, prBadTarget},
    {"7z", "stored", "7z a -tzip -mx=0 ../out.zip FIRST notes.txt", nullptr},
    {"7z", "deflate", "7z a -tzip -mx=9 ../out.zip FIRST notes.txt", nullptr},
    {"7z", "folder first", "7z a -tzip ../out.zip roms notes.txt", nullptr},
    {"7z", "UTF-8 name", "7z a -tzip -mcu=on ../out.zip UTF8 notes.txt", nullptr},
    {"7z", "encrypted second", "7z a -tzip ../out.zip FIRST && 7z a -tzip -ppw ../out.zip notes.txt", nullptr},
    {"7z", "LZMA second", "7z a -tzip ../out.zip FIRST && 7z a -tzip -mm=LZMA ../out.zip notes.txt",
     "entry 'notes.txt' uses LZMA compression"},
    {"7z", "bzip2 second", "7z a -tzip ../out.zip FIRST && 7z a -tzip -mm=BZip2 ../out.zip notes.txt", nullptr},
    {"bsdtar", "stored", "bsdtar --format zip --options zip:compression=store -cf ../out.zip FIRST notes.txt",
     nullptr},
    {"bsdtar", "deflate", "bsdtar --format zip -cf ../out.zip FIRST notes.txt", nullptr},
    {"bsdtar", "zip64", "bsdtar --format zip --options zip:zip64 -cf ../out.zip FIRST notes.txt", nullptr},
    {"bsdtar", "streamed", "bsdtar --format zip -cf - FIRST notes.txt | cat > ../out.zip", nullptr},
    {"bsdtar", "folder first", "bsdtar --format zip -cf ../out.zip roms notes.txt", nullptr},
    {"bsdtar", "link first", "ln -s FIRST link && bsdtar --format zip -cf ../out.zip link FIRST notes.txt", nullptr},
    {"bsdtar", "UTF-8 name", "bsdtar --format zip --options zip:hdrcharset=UTF-8 -cf ../out.zip UTF8 notes.txt",
     nullptr},
    {"python3", "stored", "python3 ../make.py stored", nullptr},
    {"python3", "deflate", "python3 ../make.py deflate", nullptr},
    {"python3", "zip64", "python3 ../make.py zip64", nullptr},
    {"python3", "streamed", "python3 ../make.py streamed | cat > ../out.zip", nullptr},
    {"python3", "comments", "python3 ../make.py comments", nullptr},
    {"python3", "folder first", "python3 ../make.py folder", nullptr},
    {"python3", "UTF-8 name", "python3 ../make.py utf8", nullptr},
    {"python3", "LZMA second", "python3 ../make.py lzma", "entry 'notes.txt' uses LZMA compression"},
    {"python3", "bzip2 second", "python3 ../make.py bzip2", nullptr},
};

// Python's zipfile as an archiver, in the forms above (run in the source folder).
constexpr const char kPythonMaker[] = R"(
import sys, zipfile, os
form, first = sys.argv[1], os.environ['FIRST']
def add(z, name, **kw):
    if name.endswith('/'):
        z.write(name.rstrip('/'), name)
        return
    info = zipfile.ZipInfo.from_file(name)
    info.compress_type = kw.get('method', zipfile.ZIP_DEFLATED)
    if 'comment' in kw: info.comment = kw['comment']
    with open(name, 'rb') as f, z.open(info, 'w', force_zip64=kw.get('zip64', False)) as out:
        out.write(f.read())
if form == 'streamed':
    class Pipe:
        def __init__(self, f): self.f = f
        def write(self, b): return self.f.write(b)
        def flush(self): self.f.flush()
    with zipfile.ZipFile(Pipe(sys.stdout.buffer), 'w') as z:
        add(z, first); add(z, 'notes.txt')
    sys.exit(0)
with zipfile.ZipFile('../out.zip', 'w') as z:
    if form == 'stored': add(z, first, method=zipfile.ZIP_STORED); add(z, 'notes.txt', method=zipfile.ZIP_STORED)
    if form == 'deflate': add(z, first); add(z, 'notes.txt')
    if form == 'zip64': add(z, first, zip64=True); add(z, 'notes.txt', zip64=True)
    if form == 'comments':
        z.comment = b'archive comment'
        add(z, first, comment=b'first comment'); add(z, 'notes.txt', comment=b'second comment')
    if form == 'folder': add(z, 'roms/'); add(z, 'roms/' + first); add(z, 'notes.txt')
    if form == 'utf8': add(z, os.environ['UTF8']); add(z, 'notes.txt')
    if form == 'lzma': add(z, first); add(z, 'notes.txt', method=zipfile.ZIP_LZMA)
    if form == 'bzip2': add(z, first); add(z, 'notes.txt', method=zipfile.ZIP_BZIP2)
)";

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Makes the archive in `dir`/out.zip; false when the tool failed.
bool Make(const Maker& m, Role role, const std::string& dir) {
  const std::string first = role == Role::Target ? "game.bin" : "hack.ips";
  const std::string utf8 = role == Role::Target ? "spi\xC3\xA9l.bin" : "spi\xC3\xA9l.ips";
  const Bytes content = role == Role::Target ? kGame : kPatch;
  const std::string src = MakeFolder(dir + "/src");
  Put(src + "/" + first, content, 0640);
  Put(src + "/" + utf8, content, 0751);
  Put(src + "/notes.txt", Notes(), 0604);
  MakeFolder(src + "/roms");
  Put(src + "/roms/" + first, content, 0600);
  const struct timeval times[2] = {{1614834368, 0}, {1614834368, 0}};
  ::utimes((src + "/roms").c_str(), times);
  WriteFile(dir + "/make.py", kPythonMaker);
  std::string command = Replace(Replace(m.command, "FIRST", first), "UTF8", Quote(utf8));
  command = "FIRST=" + first + " UTF8=" + Quote(utf8) + " " + command;
  return Shell(src, command) == 0 && fs::exists(dir + "/out.zip");
}

constexpr const char kPythonTester[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "z.setpassword(b'pw')\n"
    "sys.exit(z.testzip() is not None)\n";

// Every entry of the archive passes the three testers.
std::string TestersComplaint(const std::string& archive) {
  const std::string folder = fs::path(archive).parent_path().string();
  if (Shell(folder, "unzip -t -P pw " + Quote(archive)) != 0) return "unzip -t";
  if (Shell(folder, "7z t -ppw " + Quote(archive)) != 0) return "7z t";
  // As `python3 -m zipfile -t` does, with the password for encrypted entries.
  if (Shell(folder, "python3 -c " + Quote(kPythonTester) + " " + Quote(archive)) != 0) return "python3 zipfile test";
  return {};
}

bool IsFolderName(const std::string& hexName) { return hexName.size() >= 2 && hexName.substr(hexName.size() - 2) == "2f"; }

// A listed entry that is a symbolic link: its Unix mode, in the attributes' high half.
bool IsLink(const std::vector<std::string>& listed) {
  return ((std::stoul(listed[3]) >> 16) & 0170000) == 0120000;
}

// An extra field without its ZIP64 block, which the writer adds where it needs one.
Bytes WithoutZip64(const Bytes& extra) {
  Bytes kept;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const auto byte = [&extra](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(extra[i])); };
    const size_t size = 4 + (byte(at + 2) | byte(at + 3) << 8);
    if (!(extra[at] == 1 && extra[at + 1] == 0)) kept += extra.substr(at, size);
    at += size;
  }
  return kept;
}

std::map<std::string, std::string>& Matrix() {
  static std::map<std::string, std::string> matrix;
  return matrix;
}

void Record(const Maker& m, Role role, const std::string& result) {
  Matrix()[std::string(m.tool) + " | " + m.form + (role == Role::Target ? " | target" : " | patch")] = result;
}

void AsTarget(const Maker& m) {
  TempFolder dir;
  ASSERT_TRUE(Make(m, Role::Target, dir.path())) << "the archiver failed";
  const std::string roms = MakeFolder(dir / "roms");
  const std::string archive = roms + "/game.zip";
  fs::rename(dir / "out.zip", archive);
  WriteFile(dir / "hack.ips", kPatch);
  const Bytes before = ReadFile(archive);
  const Listed old = List(archive, dir.path());
  ASSERT_GE(old.entries.size(), 2u);

  const int32_t result = Apply(archive, dir / "hack.ips");
  if (m.refusal) {
    EXPECT_EQ(result, m.refusedWith);
    EXPECT_EQ(std::string(PatchFailureCause()), m.refusal);
    EXPECT_TRUE(ReadFile(archive) == before) << "a refused archive was changed";
    EXPECT_EQ(Tree(roms), std::vector<std::string>{"game.zip"});
    Record(m, Role::Target, "refused: " + std::string(PatchFailureCause()));
    return;
  }
  ASSERT_EQ(result, prOk) << PatchFailureCause();
  EXPECT_EQ(Tree(roms), std::vector<std::string>{"game.zip"});
  const std::string complaint = TestersComplaint(archive);
  EXPECT_EQ(complaint, "") << "the written archive fails " << complaint;
  const Listed now = List(archive, dir.path());
  EXPECT_EQ(now.comment, old.comment);
  ASSERT_EQ(now.entries.size(), old.entries.size());
  size_t patched = 0;
  while (IsFolderName(old.entries[patched][0]) || IsLink(old.entries[patched])) ++patched;
  std::vector<std::vector<std::string>> expected = old.entries;
  expected.erase(expected.begin() + static_cast<long>(patched));
  expected.insert(expected.begin(), old.entries[patched]);
  expected[0][6] = "8";  // deflated
  // Some archivers sort their entries: the notes may come first.
  const bool notes = old.entries[patched][0] == "6e6f7465732e747874";
  expected[0][7] = Content(ApplyModel(notes ? Notes() : kGame, kPatch));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(now.entries[i], expected[i]) << "entry " << i << " (name, date, system, mode, flag, comment, "
                                           << "method, content)";
  }
  // The patched entry keeps its extra fields (Unix times and owner, NTFS times) in
  // both headers.
  const StoredFacts oldFacts = Facts(before, patched);
  const StoredFacts newFacts = Facts(ReadFile(archive), 0);
  EXPECT_EQ(WithoutZip64(newFacts.centralExtra), WithoutZip64(oldFacts.centralExtra));
  EXPECT_EQ(WithoutZip64(newFacts.localExtra), WithoutZip64(oldFacts.localExtra));
  Record(m, Role::Target, "ok");
}

void AsPatch(const Maker& m) {
  TempFolder dir;
  ASSERT_TRUE(Make(m, Role::Patch, dir.path())) << "the archiver failed";
  WriteFile(dir / "game.bin", kGame);
  const Bytes before = ReadFile(dir / "out.zip");
  const int32_t result = Apply(dir / "game.bin", dir / "out.zip");
  EXPECT_EQ(result, prOk) << PatchFailureCause();
  EXPECT_TRUE(ReadFile(dir / "game.bin") == ApplyModel(kGame, kPatch)) << "the target is not patched right";
  EXPECT_TRUE(ReadFile(dir / "out.zip") == before) << "the patch archive was changed";
  Record(m, Role::Patch, result == prOk ? "ok" : "failed: " + std::string(PatchFailureCause()));
}

// One test per archiver, so that they can run side by side.
class ArchiverInterop : public testing::TestWithParam<std::string> {};

TEST_P(ArchiverInterop, EveryFormAsTargetAndPatch) {
  for (const char* tool : {GetParam().c_str(), "unzip", "7z", "python3"}) {
    ASSERT_TRUE(HasTool(tool)) << tool << " is missing: script/bootstrap installs it";
  }
  for (const Maker& m : kMakers) {
    if (m.tool != GetParam()) continue;
    SCOPED_TRACE(std::string(m.tool) + ", " + m.form);
    {
      SCOPED_TRACE("as the target");
      AsTarget(m);
    }
    {
      SCOPED_TRACE("as the patch");
      AsPatch(m);
    }
  }
  std::cout << "Archive matrix (tool | form | role -> result):\n";
  for (const auto& [key, result] : Matrix()) std::cout << "  " << key << " -> " << result << "\n";
}

// Archives no run can use get a reason that says what they are: the parts of a
// split archive (zip -s) are called so, as the target and as the patch, and an
// archive holding only a folder says so too. Nothing is changed or left behind.
TEST(ArchiverReasons, SplitArchivesAndFoldersOnly) {
  for (const char* tool : {"zip"}) ASSERT_TRUE(HasTool(tool)) << tool << " is missing: script/bootstrap installs it";
  TempFolder dir;
  const std::string src = MakeFolder(dir / "src");
  Put(src + "/big.bin", NoiseBytes(150000, 5), 0644);
  Put(src + "/notes.txt", Notes(), 0644);
  MakeFolder(src + "/empty");
  ASSERT_EQ(Shell(src, "zip -q -s 64k ../split.zip big.bin notes.txt && zip -q -r ../folder.zip empty"), 0);
  ASSERT_TRUE(fs::exists(dir / "split.z02")) << "zip made no three parts";
  fs::copy_file(dir / "split.z01", dir / "first.zip");
  WriteFile(dir / "game.bin", kGame);
  WriteFile(dir / "hack.ips", kPatch);
  const std::string join = ": join the parts into one archive first (zip -s 0 part.zip --out whole.zip)";
  struct Row {
    std::string target, patch;
    int32_t code;
    std::string cause;
  };
  const Row rows[] = {
      {"split.zip", "hack.ips", prBadTarget, "the file is the last of 3 parts of a split archive" + join},
      {"game.bin", "split.zip", prBadPatch, "the file is the last of 3 parts of a split archive" + join},
      {"first.zip", "hack.ips", prBadTarget, "the file is the first part of a split archive" + join},
      {"game.bin", "first.zip", prBadPatch, "the file is the first part of a split archive" + join},
      {"folder.zip", "hack.ips", prBadTarget, "the archive holds only folders"},
      {"game.bin", "folder.zip", prBadPatch, "the archive holds only a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target + " patched with " + row.patch);
    const std::vector<std::string> listing = Tree(dir.path());
    const Bytes target = ReadFile(dir / row.target);
    EXPECT_EQ(Apply(dir / row.target, dir / row.patch), row.code);
    EXPECT_EQ(std::string(PatchFailureCause()), row.cause);
    EXPECT_TRUE(ReadFile(dir / row.target) == target) << "a refused run changed the target";
    EXPECT_EQ(Tree(dir.path()), listing);
  }
}

// ZIP64 archives over 4 GiB, written sparse (the big data is a hole) with the
// layouts the archivers give them: a first entry over 4 GiB, and entries whose
// local header starts beyond 4 GiB (the offset only in the ZIP64 block). Both are
// read, as the target and as the patch. (Small archives with every value in the
// ZIP64 block, and damaged blocks, are in zip-target-test.cpp.)

Bytes ReadPart(const std::string& path, uint64_t at, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  Bytes b(size, '\0');
  in.read(b.data(), static_cast<std::streamsize>(size));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}

// Writes the archive and says why a test cannot use it: a file system that stores
// no holes would take its whole size on disk.
std::string MakeSparseZip64(const std::string& path, const std::vector<Zip64Piece>& pieces) {
  WriteZip64Layout(path, pieces);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "the archive was not written";
  if (static_cast<uint64_t>(st.st_blocks) * 512 > (uint64_t{1} << 30)) {
    return "this file system stores no holes: the archive takes 4 GiB of disk";
  }
  return {};
}

constexpr uint64_t kBig = (uint64_t{4} << 30) + 100;  // past 4 GiB by 100 bytes

// Entries that start beyond 4 GiB, their offset only in the ZIP64 block: the patch
// entry, the entry patched (first in the directory, last in the file) and the
// entries carried over. Nothing of 4 GiB is read or written: the space between is
// a hole that no entry covers, which the archivers accept.
TEST(ArchiverZip64, EntriesStartingBeyondFourGiBAreRead) {
  for (const char* tool : {"unzip", "7z", "python3"}) {
    ASSERT_TRUE(HasTool(tool)) << tool << " is missing: script/bootstrap installs it";
  }
  TempFolder dir;
  const Bytes notes = Notes();
  struct Row {
    const char* why;
    std::vector<Zip64Piece> pieces;  // the first is the entry patched, the one named hack.ips the patch
  };
  const Row rows[] = {
      {"the patch entry beyond 4 GiB, carried over as the target",
       {{"notes.txt", 0, notes.size(), notes}, {"hack.ips", kBig, kPatch.size(), kPatch}}},
      {"the entry patched beyond 4 GiB, the other at the start",
       {{"game.bin", kBig, kGame.size(), kGame}, {"notes.txt", 0, notes.size(), notes}}},
      {"an entry carried over beyond 4 GiB",
       {{"game.bin", 0, kGame.size(), kGame}, {"notes.txt", kBig, notes.size(), notes}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string roms = MakeFolder(dir / "roms");
    const std::string archive = roms + "/big.zip";
    const std::string unusable = MakeSparseZip64(archive, row.pieces);
    if (!unusable.empty()) GTEST_SKIP() << unusable;
    EXPECT_EQ(Shell(roms, "unzip -t big.zip && 7z t big.zip"), 0) << "the archivers reject the fixture";
    WriteFile(dir / "hack.ips", kPatch);
    WriteFile(dir / "game.bin", kGame);
    if (row.pieces.back().name == "hack.ips") {
      SCOPED_TRACE("as the patch");
      const Bytes head = ReadPart(archive, 0, 4096);
      EXPECT_EQ(Apply(dir / "game.bin", archive), prOk) << PatchFailureCause();
      EXPECT_TRUE(ReadFile(dir / "game.bin") == ApplyModel(kGame, kPatch)) << "the target is not patched right";
      EXPECT_TRUE(ReadPart(archive, 0, 4096) == head) << "the patch archive was changed";
    }
    SCOPED_TRACE("as the target");
    ASSERT_EQ(Apply(archive, dir / "hack.ips"), prOk) << PatchFailureCause();
    EXPECT_EQ(Tree(roms), std::vector<std::string>{"big.zip"});
    EXPECT_LT(fs::file_size(archive), uintmax_t{1} << 20) << "the hole was copied";
    const std::string complaint = TestersComplaint(archive);
    EXPECT_EQ(complaint, "") << "the written archive fails " << complaint;
    std::vector<StoredEntry> expected;
    for (const Zip64Piece& p : row.pieces) expected.push_back(StoredOf(p.name, p.data));
    expected[0] = StoredOf(row.pieces[0].name, ApplyModel(row.pieces[0].data, kPatch));
    EXPECT_EQ(StoredEntries(archive), expected);
    fs::remove_all(roms);
  }
}

// A first entry over 4 GiB (a disc image) as the target: the one run here that
// extracts and recompresses 4 GiB, so it needs room for the entry and for the old
// archive's size (the run checks for both) and asks for three times the entry.
TEST(ArchiverZip64, FirstEntryOverFourGiBPatched) {
  for (const char* tool : {"unzip", "7z"}) {
    ASSERT_TRUE(HasTool(tool)) << tool << " is missing: script/bootstrap installs it";
  }
  TempFolder dir;
  struct statvfs disk;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (free < 3 * kBig) {
    GTEST_SKIP() << "the disk of " << dir.path() << " has " << (free >> 20) << " MiB free; a 4 GiB entry needs "
                 << (3 * kBig >> 20) << " MiB";
  }
  const Bytes notes = Notes();
  const std::string roms = MakeFolder(dir / "roms");
  const std::string archive = roms + "/big.zip";
  const std::string unusable =
      MakeSparseZip64(archive, {{"disc.iso", 0, kBig, {}}, {"notes.txt", kBig + 200, notes.size(), notes}});
  if (!unusable.empty()) GTEST_SKIP() << unusable;
  WriteFile(dir / "hack.ips", kPatch);
  ASSERT_EQ(Apply(archive, dir / "hack.ips"), prOk) << PatchFailureCause();
  EXPECT_EQ(Tree(roms), std::vector<std::string>{"big.zip"});
  // The run deflates the entry: 4 GiB of zeros take a few MiB.
  EXPECT_LT(fs::file_size(archive), uintmax_t{64} << 20);
  EXPECT_EQ(Shell(roms, "unzip -tq big.zip"), 0) << "unzip -t fails the written archive";
  EXPECT_EQ(Shell(roms, "7z t big.zip"), 0) << "7z t fails the written archive";
  // The patch writes only within the first 8 KiB: the entry is those bytes
  // patched, then zeros to its old size.
  const Bytes head = ApplyModel(Bytes(8192, '\0'), kPatch);
  ASSERT_EQ(head.size(), 8192u);
  const uLong headCrc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  const StoredEntry patched{"disc.iso", kBig,
                            static_cast<uint32_t>(crc32_combine64(headCrc, ZerosCrc(kBig - head.size()),
                                                                  static_cast<z_off64_t>(kBig - head.size())))};
  EXPECT_EQ(StoredEntries(archive), (std::vector<StoredEntry>{patched, StoredOf("notes.txt", notes)}));
}

INSTANTIATE_TEST_SUITE_P(Tools, ArchiverInterop, testing::Values("zip", "7z", "bsdtar", "python3"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param == "7z" ? std::string("sevenzip") : info.param;
                         });

}  // namespace
