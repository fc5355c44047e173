/*
 * Reads and writes the patch field's text and guesses whether a file is a patch. SplitPatchField
 * turns the field into paths in order of application, and JoinPatchField writes the form it reads
 * back as a list. LooksLikePatch first checks the name's ending, then opens the file and compares
 * its first bytes with known magics.
 */
#include "PatchList.h"

#include <cstdio>

#include "FileServices.h"

std::vector<std::string> SplitPatchField(const std::string& field) {
  const size_t start = field.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  // An unquoted field is one path exactly as typed, spaces included: "  my file.ips" gives the
  // single path "  my file.ips".
  if (field[start] != '"') return {field};
  std::vector<std::string> paths;
  // Trace of `"a.ips" b.bps "c`: the first quoted word gives a.ips and ends past its closing
  // quote, the space is skipped, the bare word gives b.bps, and the open quote runs to the end and
  // gives c.
  for (size_t at = start; at < field.size();) {
    if (field[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = 0;
    std::string path;
    if (field[at] == '"') {
      end = field.find('"', at + 1);
      path = field.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      end = end == std::string::npos ? field.size() : end + 1;
    } else {
      // A bare word stops at a space or a quote, so a"b" yields a and then b.
      end = field.find_first_of(" \"", at);
      if (end == std::string::npos) end = field.size();
      path = field.substr(at, end - at);
    }
    // An empty pair of quotes yields nothing.
    if (!path.empty()) paths.push_back(path);
    at = end;
  }
  return paths;
}

std::string JoinPatchField(const std::vector<std::string>& paths) {
  // A single path is left unquoted, which is the form SplitPatchField reads as one path; an empty
  // list gives an empty field.
  if (paths.size() == 1) return paths[0];
  std::string field;
  // {a.ips, b.bps} becomes "a.ips" "b.bps", each quoted and separated by one space.
  for (const std::string& path : paths) field += (field.empty() ? "\"" : " \"") + path + "\"";
  return field;
}

bool LooksLikePatch(const std::string& path) {
  if (path.size() >= 4) {
    std::string ending = path.substr(path.size() - 4);
    // Lower-cases ASCII letters only, so "X.ZIP" matches without the file being opened.
    for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ending == ".zip") return true;
  }
  files::HeldFolder folder;
  std::string name;
  files::HeldFile held;
  bool writable = false;
  if (!files::OpenFile(path, files::Access::Read, folder, name, held, writable)) return false;
  FILE* file = files::StreamOf(held, "rb");
  if (!file) return false;
  // A file shorter than a magic cannot match it, because compare clips the compared part to the
  // bytes actually read.
  char start[5] = {};
  const size_t got = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  const std::string first(start, got);
  // The last magic is built with an explicit length so that its trailing NUL byte is part of the
  // comparison.
  for (const std::string& magic : {std::string("PATCH"), std::string("IPS32"), std::string("BPS1"), std::string("UPS1"),
                                   std::string("PPF10"), std::string("PPF20"), std::string("PPF30"),
                                   std::string("\xD6\xC3\xC4\0", 4)}) {
    if (first.compare(0, magic.size(), magic) == 0) return true;
  }
  return false;
}
