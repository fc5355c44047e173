// The file services that need nothing but standard C streams and the other
// services: the same on every platform.
#include "FileServices.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace files {

bool CopyStream(FILE* in, FILE* out) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) return false;
  for (;;) {
    size_t got = std::fread(buffer.get(), 1, kCopyBufferSize, in);
    if (got == 0) break;
    if (std::fwrite(buffer.get(), 1, got, out) != got) return false;
  }
  return !std::ferror(in) && !std::ferror(out);
}

FILE* CreateUniqueFile(const std::string& base, std::string& created) {
  created.clear();
  // Bounded so that a folder full of leftovers cannot make this spin for long.
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    bool taken = false;
    FILE* out = CreateNewFile(name, taken);
    if (out) {
      created = name;
      return out;
    }
    if (!taken) return nullptr;
  }
  return nullptr;
}

bool CopyToUniqueFile(const std::string& from, const std::string& base, std::string& created) {
  created.clear();
  Stream in(OpenFile(from.c_str(), "rb"));
  if (!in) return false;
  FILE* out = CreateUniqueFile(base, created);
  if (!out) return false;
  bool ok = CopyStream(in.get(), out);
  ok = CloseWritten(out) && ok;
  if (!ok) {
    DeleteFile(created);
    created.clear();
  }
  return ok;
}

bool SameContent(const std::string& a, const std::string& b) {
  Stream first(OpenFile(a.c_str(), "rb"));
  Stream second(OpenFile(b.c_str(), "rb"));
  if (!first || !second) return false;
  std::vector<char> one(kCopyBufferSize), two(kCopyBufferSize);
  for (;;) {
    size_t got = std::fread(one.data(), 1, one.size(), first.get());
    if (std::fread(two.data(), 1, two.size(), second.get()) != got) return false;
    if (std::memcmp(one.data(), two.data(), got) != 0) return false;
    if (got < one.size()) break;
  }
  return !std::ferror(first.get()) && !std::ferror(second.get());
}

}  // namespace files
