/*
 * Builds test fixtures on disk and in memory: self-removing temporary folders, whole-file reads
 * and writes, IPS, BPS/UPS and ZIP bytes, and a wrapper around ApplyPatch that records its
 * progress events. Paths pass through SystemPath, which on Windows gives the long form so that
 * files deeper than MAX_PATH still open; minizip gets an open function that does the same. A
 * function-local StateHome, built before main, points the state folder variable at a temporary
 * folder for the whole run. ApplyModel computes what an IPS patch should produce, independently of
 * the engine.
 */
#include "TestFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "PatchEngine.h"

namespace fs = std::filesystem;

namespace testfiles {

fs::path SystemPath(const std::string& path) {
#ifdef _WIN32
  // The bytes are UTF-8 whatever the code page (std::filesystem would read them in it).
  std::wstring wide(path.size(), L'\0');
  // The buffer is sized to the byte count first, since UTF-8 never needs more UTF-16 units than it
  // has bytes. The resize then trims it to the units actually written.
  wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                                         wide.data(), static_cast<int>(wide.size()))));
  if (wide.rfind(L"\\\\?\\", 0) == 0) return fs::path(wide);
  // Backslashes only, and no "." or "..": the long form takes the path as it is.
  std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  // The first call returned the size including the terminator; this one returns the length without
  // it, so the resize drops the terminator.
  full.resize(::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  // A share path such as "\\server\share\x" becomes "\\?\UNC\server\share\x".
  if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
  return fs::path(L"\\\\?\\" + full);
#else
  return fs::path(path);
#endif
}

TempFolder::TempFolder() {
  // mkdtemp's way, written for Windows as well: a random name, made only if new.
  static std::mt19937_64 random{std::random_device{}()};
  // create_directory returns false with no error when the name exists, which leads to another
  // random name, for up to 100 tries. The generator is shared by every TempFolder and seeded once.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = ::testing::TempDir() + "varnel-test-" + std::to_string(random() % 1'000'000'000);
    std::error_code error;
    if (fs::create_directory(name, error)) path_ = name;
    else if (error) throw std::runtime_error("cannot create " + name + ": " + error.message());
  }
  if (path_.empty()) throw std::runtime_error("no free name for a temporary folder");
}

#ifdef _WIN32
namespace {

// std::filesystem lists a folder through the C library's opendir here, which
// takes no path past MAX_PATH (it lists the working folder instead): folders are
// listed and removed with the system's own calls.
std::vector<WIN32_FIND_DATAW> EntriesIn(const std::wstring& folder) {
  std::vector<WIN32_FIND_DATAW> entries;
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = entry.cFileName;
    // "." and ".." are skipped, so the recursion never climbs back up.
    if (name != L"." && name != L"..") entries.push_back(entry);
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return entries;
}

// Removes `path` with everything in it; read-only attributes are cleared first,
// links are removed as themselves.
void RemoveTree(const std::wstring& path, DWORD attributes) {
  ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A reparse point such as a junction is removed as the link itself, and its target's contents
  // are not walked.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const WIN32_FIND_DATAW& entry : EntriesIn(path)) {
      RemoveTree(path + L"\\" + entry.cFileName, entry.dwFileAttributes);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

TempFolder::~TempFolder() {
  const std::wstring path = SystemPath(path_).wstring();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) RemoveTree(path, attributes);
}

std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const WIN32_FIND_DATAW& entry : EntriesIn(SystemPath(path).wstring())) {
    const std::wstring wide = entry.cFileName;
    // Three bytes per UTF-16 unit cover every character: a surrogate pair needs four UTF-8 bytes
    // out of the six reserved.
    std::string name(wide.size() * 3, '\0');
    name.resize(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                          name.data(), static_cast<int>(name.size()), nullptr,
                                                          nullptr)));
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
#else
TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave read-only files or folders behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Each entry gets its owner bits before the iterator steps into it, so a folder made
    // unreadable can still be listed and emptied. Errors are ignored so the destructor never
    // throws.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
#endif

namespace {

// Made at start-up and removed at the end (forked children leave through _exit and
// never remove it).
struct StateHome {
  TempFolder folder;
  StateHome() {
#ifdef _WIN32
    // _putenv_s updates the C library's copy that getenv reads, and SetEnvironmentVariableA
    // updates the process block that started programs inherit.
    _putenv_s("LOCALAPPDATA", folder.path().c_str());
    ::SetEnvironmentVariableA("LOCALAPPDATA", folder.path().c_str());
#else
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
#endif
  }
};

const StateHome& TheStateHome() {
  // Because this is a function-local static, any caller during start-up, even from another file,
  // gets it already built. It is destroyed, and its folder removed, at normal exit.
  static const StateHome home;
  return home;
}

// Before main: every test starts with it in place.
[[maybe_unused]] const bool StateHomeSet = !TheStateHome().folder.path().empty();

}  // namespace

const std::string& TestStateHome() { return TheStateHome().folder.path(); }

std::vector<std::string> TempFolder::Names() const { return NamesIn(path_); }

std::string TempFolder::MakeFolders(const std::vector<std::string>& names) const {
  std::string path = path_;
  for (const std::string& name : names) {
    path += "/" + name;
    // One level at a time: fs::create_directories splits a "\\?\" path badly.
    std::error_code error;
    // A level that already exists returns false with no error and is accepted, so the same chain
    // can be made twice.
    if (!fs::create_directory(SystemPath(path), error) && error) {
      throw std::runtime_error("cannot create " + path + ": " + error.message());
    }
  }
  return path;
}

void WriteFile(const std::string& path, const Bytes& content) {
  std::ofstream out(SystemPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A single check after the write also catches a failed open, which leaves the stream failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(SystemPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes NoiseBytes(size_t size, uint32_t seed) {
  // xorshift32: enough to defeat deflate, and reproducible.
  uint32_t x = seed ? seed : 1;
  Bytes out(size, '\0');
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

mode_t FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  // 07777 keeps the permission bits along with setuid, setgid and sticky, and drops the file type;
  // for example, 0100644 gives 0644.
  return st.st_mode & 07777;
}

size_t OpenDescriptorCount() {
#ifdef _WIN32
  // Every handle of the process: files, folders and the system's own, which stay.
  DWORD handles = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
  return handles;
#else
  size_t n = 0;
  // The count includes the descriptor this listing holds open. It is the same in every call, so a
  // difference between two counts is unaffected.
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
#endif
}

RunScene::RunScene(const Bytes& targetBytes, const Bytes& patchBytes) {
  // dir, target and patch are members already initialized in declaration order by the time the
  // body runs.
  WriteFile(target, targetBytes);
  WriteFile(patch, patchBytes);
}

namespace {

void PutBigEndian(Bytes& out, uint32_t value, int bytes) {
  // The high byte goes first: 0x012345 with 3 bytes appends 01 23 45, and bits above the count are
  // dropped.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetBigEndian(const Bytes& in, size_t at, int bytes) {
  uint32_t value = 0;
  // at() throws std::out_of_range when the read runs past the end.
  for (int i = 0; i < bytes; ++i) value = value * 256 + static_cast<unsigned char>(in.at(at + i));
  return value;
}

}  // namespace

IpsBuilder& IpsBuilder::Plain(uint32_t offset, const Bytes& data) {
  PutBigEndian(body_, offset, 3);
  PutBigEndian(body_, static_cast<uint32_t>(data.size()), 2);
  body_ += data;
  return *this;
}

IpsBuilder& IpsBuilder::Run(uint32_t offset, uint16_t length, uint8_t value) {
  PutBigEndian(body_, offset, 3);
  // A size of 0 marks a run record, followed by a 2-byte length and the one byte to repeat.
  PutBigEndian(body_, 0, 2);
  PutBigEndian(body_, length, 2);
  body_.push_back(static_cast<char>(value));
  return *this;
}

IpsBuilder& IpsBuilder::Raw(const Bytes& bytes) {
  body_ += bytes;
  return *this;
}

Bytes IpsBuilder::Build(bool withEof) const { return "PATCH" + body_ + (withEof ? "EOF" : ""); }

Bytes ApplyModel(Bytes target, const Bytes& patch) {
  // Skips the 5-byte "PATCH" header.
  size_t at = 5;
  for (;;) {
    if (patch.compare(at, 3, "EOF") == 0) {
      // Exactly three bytes after the marker: the length the target is cut to.
      if (patch.size() == at + 6) target.resize(std::min<size_t>(target.size(), GetBigEndian(patch, at + 3, 3)));
      return target;
    }
    uint32_t offset = GetBigEndian(patch, at, 3);
    uint32_t size = GetBigEndian(patch, at + 3, 2);
    at += 5;
    Bytes data;
    if (size != 0) {
      data = patch.substr(at, size);
      at += size;
    } else {
      data.assign(GetBigEndian(patch, at, 2), patch.at(at + 2));
      at += 3;
    }
    // A run of length 0 changes nothing, not even the size.
    if (data.empty()) continue;
    // Writing past the end grows the target with zeros. A 4-byte target and a 2-byte record at
    // offset 6 give 8 bytes, with bytes 4 and 5 set to zero.
    if (target.size() < offset + data.size()) target.resize(offset + data.size(), '\0');
    std::copy(data.begin(), data.end(), target.begin() + offset);
  }
}

namespace {

// minizip's own stdio functions, with the file opened by its path's SystemPath:
// minizip's fopen would take the path as it is.
voidpf OpenBySystemPath(voidpf, const void* name, int mode) {
  // Plain reading opens with "rb" and an existing file for update with "r+b"; anything else is
  // created or emptied with "wb".
  const bool reading = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
  const bool existing = (mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0;
  const fs::path path = SystemPath(static_cast<const char*>(name));
#ifdef _WIN32
  return ::_wfopen(path.c_str(), reading ? L"rb" : existing ? L"r+b" : L"wb");
#else
  return std::fopen(path.c_str(), reading ? "rb" : existing ? "r+b" : "wb");
#endif
}

zlib_filefunc64_def SystemPathFiles() {
  zlib_filefunc64_def files;
  // The stock stdio functions fill every slot and only open is swapped, so the others work on the
  // FILE* it returns.
  fill_fopen64_filefunc(&files);
  files.zopen64_file = OpenBySystemPath;
  return files;
}

unzFile OpenZipToRead(const std::string& path) {
  zlib_filefunc64_def files = SystemPathFiles();
  return unzOpen2_64(path.c_str(), &files);
}

}  // namespace

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, const std::string& archiveComment) {
  zlib_filefunc64_def files = SystemPathFiles();
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &files);
  if (!zip) throw std::runtime_error("zipOpen failed");
  for (const auto& e : entries) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    info.dosDate = e.dosDate;
    // A stored entry (method 0) is written at level 0, and an empty extra field or comment is
    // passed as null.
    if (zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, e.extra.empty() ? nullptr : e.extra.data(),
                              static_cast<uInt>(e.extra.size()), e.comment.empty() ? nullptr : e.comment.c_str(),
                              e.method, e.method ? e.level : 0, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      // The archive is closed before the throw, so its file does not stay open.
      zipClose(zip, nullptr);
      throw std::runtime_error("zip entry failed");
    }
  }
  if (zipClose(zip, archiveComment.empty() ? nullptr : archiveComment.c_str()) != ZIP_OK) {
    throw std::runtime_error("zipClose failed");
  }
}

std::vector<ZipEntryRead> ReadZip(const std::string& path) {
  unzFile unz = OpenZipToRead(path);
  if (!unz) throw std::runtime_error("unzOpen failed: " + path);
  std::vector<ZipEntryRead> result;
  int step = unzGoToFirstFile(unz);
  while (step == UNZ_OK) {
    unz_file_info64 info;
    // ZIP stores the name, extra and comment lengths in 16 bits, so 65536 bytes holds any of them.
    // Each is cut by its stored length, not by a terminator.
    std::vector<char> name(65536), extra(65536), comment(65536);
    if (unzGetCurrentFileInfo64(unz, &info, name.data(), 65536, extra.data(), 65536, comment.data(), 65536) !=
            UNZ_OK ||
        unzOpenCurrentFile(unz) != UNZ_OK) {
      unzClose(unz);
      throw std::runtime_error("entry unreadable");
    }
    ZipEntryRead e{std::string(name.data(), info.size_filename),
                   {},
                   static_cast<int>(info.compression_method),
                   static_cast<uint32_t>(info.dosDate),
                   static_cast<uint32_t>(info.flag),
                   static_cast<uint32_t>(info.crc),
                   static_cast<uint32_t>(info.internal_fa),
                   static_cast<uint32_t>(info.external_fa),
                   std::string(comment.data(), info.size_file_comment),
                   Bytes(extra.data(), info.size_file_extra)};
    char buffer[65536];
    int got;
    while ((got = unzReadCurrentFile(unz, buffer, sizeof buffer)) > 0) e.data.append(buffer, got);
    // A negative count means a read or inflate error. unzCloseCurrentFile reports a CRC mismatch
    // once the whole entry has been read.
    if (got < 0 || unzCloseCurrentFile(unz) != UNZ_OK) {
      unzClose(unz);
      throw std::runtime_error("entry data damaged");
    }
    result.push_back(std::move(e));
    step = unzGoToNextFile(unz);
  }
  unzClose(unz);
  // Only the end-of-list code means the whole directory was walked; any other code stopped the
  // loop early.
  if (step != UNZ_END_OF_LIST_OF_FILE) throw std::runtime_error("directory damaged");
  return result;
}

std::string ReadZipComment(const std::string& path) {
  unzFile unz = OpenZipToRead(path);
  if (!unz) throw std::runtime_error("unzOpen failed: " + path);
  char buffer[65536];
  int got = unzGetGlobalComment(unz, buffer, sizeof buffer);
  unzClose(unz);
  // unzGetGlobalComment returns the number of bytes copied, and zero or an error gives an empty
  // comment.
  return got > 0 ? std::string(buffer, got) : std::string();
}

std::vector<ProgressEventRecord>& RecordedEvents() {
  // The list is static because the progress callback has no context pointer to reach a per-test
  // list.
  static std::vector<ProgressEventRecord> events;
  return events;
}

void RecordEvent(int32_t offset, int32_t size, int32_t number, int32_t kind) {
  RecordedEvents().push_back({offset, size, number, kind});
}

Bytes PatchNumber(uint64_t n) {
  Bytes out;
  for (;;) {
    const auto low = static_cast<char>(n & 0x7F);
    n >>= 7;
    // For example, 127 gives FF, and 128 gives 00 80: after the first byte the remaining 1 loses
    // one, and the 0 left is written with the top bit set.
    if (n == 0) return out + static_cast<char>(0x80 | low);
    out += low;
    --n;
  }
}

uint32_t Crc32(const Bytes& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

Bytes LittleEndian32(uint32_t v) {
  // The lowest byte goes first: 0x12345678 gives 78 56 34 12.
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
}

Bytes WithChecksums(Bytes body, const Bytes& source, const Bytes& target) {
  body += LittleEndian32(Crc32(source)) + LittleEndian32(Crc32(target));
  // The last CRC covers the body together with the two CRCs just appended, so those must be added
  // first.
  return body + LittleEndian32(Crc32(body));
}

int32_t Apply(const std::string& target, const std::string& patch, int32_t options) {
  return ApplyWithCallback(target, patch, options, RecordEvent);
}

int32_t ApplyWithCallback(const std::string& target, const std::string& patch, int32_t options,
                          void (*callback)(int32_t, int32_t, int32_t, int32_t)) {
  // ApplyPatch takes char*, so the paths are copied into writable, NUL-terminated buffers.
  std::vector<char> t(target.begin(), target.end()), p(patch.begin(), patch.end());
  t.push_back('\0');
  p.push_back('\0');
  // The list is cleared before each run, so RecordedEvents holds only this run's events.
  RecordedEvents().clear();
  return ApplyPatch(t.data(), p.data(), options, callback);
}

}  // namespace testfiles
