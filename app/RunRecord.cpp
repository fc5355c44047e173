#include "RunRecord.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

const char kHeader[] = "Varnel run record\n";
const char kRecordPrefix[] = "run-";
constexpr int kLockTries = 200;

std::string RecordName(const files::FileIdentity& target) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%016llx-%016llx", kRecordPrefix, static_cast<unsigned long long>(target.device),
                static_cast<unsigned long long>(target.file));
  return text;
}

// Names and paths go in hexadecimal: any byte they hold, a NUL or a line break
// included, comes back as it was, or the record is refused.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool FromHex(const std::string& hex, std::string& text) {
  text.clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
    text += static_cast<char>(value);
  }
  return true;
}

std::string Id(const files::FileIdentity& id) { return std::to_string(id.device) + " " + std::to_string(id.file); }

bool ReadId(std::istringstream& in, files::FileIdentity& id) {
  unsigned long long device = 0, file = 0;
  if (!(in >> device >> file)) return false;
  id = {device, file};
  return true;
}

// A name in a folder, as a record may hold it: nothing that leads out of the folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string Contents(const RunNotes& n) {
  std::string text = kHeader;
  text += "target " + Id(n.target) + "\n";
  if (n.born) text += "born " + std::to_string(n.born) + "\n";
  text += "path " + Hex(n.path) + "\n";
  text += std::string("state ") + (n.done ? "done" : n.ready ? "ready" : "pending") + "\n";
  if (!n.copyName.empty()) text += "copy " + Hex(n.copyName) + (n.copyKnown ? " " + Id(n.copy) : "") + "\n";
  if (n.replaced) text += "new " + Id(n.newTarget) + " " + std::to_string(n.newBorn) + "\n";
  for (const RunNotes::Made& m : n.made) {
    text += std::string("made ") + (m.isFolder ? "folder " : "file ") + Id(m.identity) + " " + Hex(m.name) + "\n";
  }
  return text + "end\n";
}

// False for anything but a whole record: a run killed while writing one leaves a
// record it cannot have needed yet (the copy is named before it is made).
bool Parse(const std::string& text, RunNotes& n) {
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  std::istringstream lines(text.substr(sizeof kHeader - 1));
  bool target = false, path = false, state = false, end = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string key, word;
    in >> key;
    if (key == "target") {
      target = ReadId(in, n.target);
    } else if (key == "born") {
      if (!(in >> n.born)) return false;
    } else if (key == "path") {
      path = (in >> word) && FromHex(word, n.path) && !n.path.empty() && n.path.find('\0') == std::string::npos;
    } else if (key == "state") {
      state = (in >> word) && (word == "ready" || word == "pending" || word == "done");
      n.ready = word == "ready";
      n.done = word == "done";
    } else if (key == "copy") {
      if (!(in >> word) || !FromHex(word, n.copyName) || !PlainName(n.copyName)) return false;
      n.copyKnown = ReadId(in, n.copy);
    } else if (key == "new") {
      if (!ReadId(in, n.newTarget) || !(in >> n.newBorn)) return false;
      n.replaced = true;
    } else if (key == "made") {
      RunNotes::Made m;
      if (!(in >> word) || (word != "file" && word != "folder") || !ReadId(in, m.identity)) return false;
      m.isFolder = word == "folder";
      std::string hex;
      if (!(in >> hex) || !FromHex(hex, m.name) || !PlainName(m.name)) return false;
      n.made.push_back(m);
    } else if (key == "end") {
      end = true;
      break;
    } else {
      return false;
    }
  }
  // A ready record without a known copy is not one this program writes.
  return target && path && state && end && (!n.ready || n.copyKnown);
}

}  // namespace

bool RunRecord::Create(const files::HeldFolder& stateFolder, const files::HeldFile& target,
                       const files::FileIdentity& identity, const std::string& path, const std::string& copyName) {
  stateFolder_ = &stateFolder;
  name_ = RecordName(identity);
  notes_ = RunNotes{};
  notes_.target = identity;
  if (!files::BirthOf(target, notes_.born)) notes_.born = 0;
  notes_.path = path;
  // Named before it exists, in the record's first sync: a run killed just after
  // creating the copy is still known to have made it.
  notes_.copyName = copyName;
  if (!files::CreateInFolder(stateFolder, name_, 0600, file_)) {
    stateFolder_ = nullptr;
    return false;
  }
  // Locked before it holds anything. Another run that looks through the records
  // may hold the new one's lock for the moment it takes to read it: tried again.
  bool locked = files::TryLock(file_);
  for (int tries = 0; !locked && files::LastError() == files::kLockedElsewhere && tries < kLockTries; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    locked = files::TryLock(file_);
  }
  if (locked && Write(true) && files::Sync(stateFolder)) return true;
  const int error = files::LastError();
  Remove();
  errno = error;
  return false;
}

bool RunRecord::Write(bool ownStep) { return files::WriteWhole(file_, Contents(notes_), ownStep); }

bool RunRecord::NamesCopy(const std::string& copyName) const {
  return stateFolder_ && !notes_.copyKnown && notes_.copyName == copyName;
}

bool RunRecord::NoteCopy(const std::string& copyName, const files::FileIdentity* identity, bool ready) {
  notes_.copyName = copyName;
  notes_.copyKnown = identity != nullptr;
  if (identity) notes_.copy = *identity;
  notes_.ready = ready;
  // The copy's identity completes the step that created it, and is synced: after a
  // power cut in the middle of the copy, the next run removes the unfinished copy
  // only by its identity.
  return Write(!identity || ready);
}

bool RunRecord::NoteReplacement(const files::HeldFile& newTarget) {
  if (!files::IdentityOf(newTarget, notes_.newTarget)) return false;
  if (!files::BirthOf(newTarget, notes_.newBorn)) notes_.newBorn = 0;
  notes_.replaced = true;
  return Write(true);
}

bool RunRecord::NoteDone() {
  notes_.done = true;
  notes_.ready = false;
  return Write(true);
}

bool RunRecord::NoteMade(const std::string& name, const files::FileIdentity& identity, bool isFolder) {
  notes_.made.push_back({name, identity, isFolder});
  return Write(false);
}

void RunRecord::Remove() {
  if (!stateFolder_) return;
  // Not synced: a record that a power cut brings back says "done" (or never got as
  // far as "ready"), and the next run only removes what it names, as it does for a
  // run killed at this point.
  files::RemoveInFolder(*stateFolder_, name_);
  file_.Close();
  stateFolder_ = nullptr;
}

namespace {

// The copy a record names, opened for reading, when it is that copy still: the same
// identity, a regular file with one name, the user's, and not the target itself.
bool OpenCopy(const files::HeldFolder& folder, const std::string& name, const files::FileIdentity& expected,
              const RunTarget& run, files::HeldFile& copy) {
  files::FileIdentity id;
  return files::OpenInFolder(folder, name, files::Access::Read, copy) && files::IdentityOf(copy, id) &&
         id == expected && !(id == run.identity) && files::LinkCount(copy) == 1 && files::OwnedByUs(copy);
}

// A copy more open than the target was not left so by the run (it is made with the
// target's bits, never wider): someone changed it, and it is not written back.
bool NoMoreOpen(const files::HeldFile& copy, const RunTarget& run) {
  return (files::PermissionBits(copy) & ~files::PermissionBits(*run.file) & 0777) == 0;
}

// Removes what a dead run made, by identity: its copy and the files and folders it
// listed. Nothing else, and never what another file took the name of.
void RemoveWhatItMade(const files::HeldFolder& folder, const RunNotes& n) {
  if (n.copyKnown) files::RemoveIfStill(folder, n.copyName, n.copy, false);
  for (const RunNotes::Made& m : n.made) files::RemoveIfStill(folder, m.name, m.identity, m.isFolder);
  files::Sync(folder);
}

// The file the record was made for, by its identity; where the file system keeps
// when files were made, also by that, since a number is given again to a new file
// once the old one is gone. Where it does not, the record must also have been made
// on this path, or on a name that still leads to this file.
bool SameFile(const RunNotes& n, const RunTarget& run) {
  uint64_t born = 0;
  const bool bornKnown = files::BirthOf(*run.file, born);
  const auto same = [&](const files::FileIdentity& id, uint64_t recorded) {
    if (!(id == run.identity)) return false;
    if (bornKnown && recorded) return born == recorded;
    files::FileIdentity there;
    return n.path == run.folderPath + "/" + run.name || (files::IdentityOfPath(n.path, there) && there == run.identity);
  };
  return same(n.target, n.born) || (n.replaced && same(n.newTarget, n.newBorn));
}

void DropRecord(const files::HeldFolder& stateFolder, const std::string& name) {
  files::RemoveInFolder(stateFolder, name);
  files::Sync(stateFolder);
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Records of the earlier form, "<tag>run-<letters>" beside the target: "Varnel run\n
// <state> <device> <file>\n<copy name>". They do not say which file they were made
// for (and anyone who may rename in the folder can move one and its copy under
// another target's tag), so a copy they name is never written back: it is checked
// as any copy, kept, and shown to the user. Only records of this user, with one
// name, are read; one that reads as a record is removed, the file it names stays.
void MigrateOldRecords(const RunTarget& run, DeadRuns& result) {
  const std::string prefix = files::RunTag(run.name) + "run-";
  for (const std::string& recordName : files::NamesInFolder(*run.folder, prefix)) {
    files::HeldFile record;
    files::FileIdentity recordId;
    if (!files::OpenInFolder(*run.folder, recordName, files::Access::ReadWrite, record) || !files::OwnedByUs(record) ||
        files::LinkCount(record) != 1 || !files::IdentityOf(record, recordId)) {
      continue;
    }
    if (!files::TryLock(record)) {
      if (files::LastError() == files::kLockedElsewhere) result.busy = true;
      continue;
    }
    std::string text;
    if (!files::ReadWhole(record, text, 8192)) continue;
    const std::string header = "Varnel run\n";
    const size_t lineEnd = text.find('\n', header.size());
    unsigned long long device = 0, file = 0;
    char state[16] = {};
    const bool parsed = text.compare(0, header.size(), header) == 0 && lineEnd != std::string::npos &&
                        std::sscanf(text.substr(header.size(), lineEnd - header.size()).c_str(), "%15s %llu %llu",
                                    state, &device, &file) == 3;
    const std::string copyName = parsed ? text.substr(lineEnd + 1) : std::string();
    if (parsed && std::string(state) == "ready" && PlainName(copyName) && !result.leftAlone && !result.lost) {
      files::HeldFile copy;
      if (OpenCopy(*run.folder, copyName, {device, file}, run, copy)) {
        result.leftAlone = true;
        result.keptFolder = run.folderPath;
        result.keptName = copyName;
      } else {
        result.lost = true;
      }
    }
    // Only what reads as a record is one: any other file may have been given the
    // name by someone who may rename in the folder.
    if (parsed && files::NameLeadsTo(*run.folder, recordName, recordId)) {
      files::RemoveInFolder(*run.folder, recordName);
      files::Sync(*run.folder);
    }
  }
}

}  // namespace

DeadRuns UndoDeadRuns(const RunTarget& run, const std::function<bool(const files::HeldFile& copy)>& restore) {
  DeadRuns result;
  const std::string ownName = RecordName(run.identity);
  const std::string ownPath = run.folderPath + "/" + run.name;
  for (const std::string& recordName : files::NamesInFolder(*run.stateFolder, kRecordPrefix)) {
    files::HeldFile record;
    if (!files::OpenInFolder(*run.stateFolder, recordName, files::Access::ReadWrite, record) ||
        !files::OwnedByUs(record)) {
      continue;
    }
    std::string text;
    RunNotes n;
    const bool parsed = files::ReadWhole(record, text, 1 << 20) && Parse(text, n);
    const bool sameFile = parsed && SameFile(n, run);
    const bool samePath = parsed && n.path == ownPath;
    const bool ours = sameFile || samePath || (!parsed && recordName == ownName);
    if (!files::TryLock(record)) {
      // A live run: of this file, it holds us off; of another, it is its own.
      if (ours && files::LastError() == files::kLockedElsewhere) result.busy = true;
      if (result.busy) return result;
      continue;
    }
    if (!parsed) {
      // A run killed before its record was whole: it had made nothing yet.
      if (recordName == ownName) DropRecord(*run.stateFolder, recordName);
      continue;
    }
    // The dead run's folder: the target's own, or the one of another name of it.
    const bool ownFolder = FolderOfPath(n.path) == run.folderPath;
    files::HeldFolder otherFolder;
    const bool folderOpen = ownFolder || files::OpenFolder(FolderOfPath(n.path), otherFolder);
    const files::HeldFolder& folder = ownFolder ? *run.folder : otherFolder;

    if (!ours) {
      // Another file's dead run: kept while it may still tell its user where an
      // original is; dropped once its target and its copy are both gone.
      const bool copyGone = !n.copyKnown || !folderOpen ||
                            (!files::NameLeadsTo(folder, n.copyName, n.copy) &&
                             files::FileProblem(FolderOfPath(n.path) + "/" + n.copyName) == ENOENT);
      if ((!folderOpen || files::FileProblem(n.path) == ENOENT) && copyGone) {
        DropRecord(*run.stateFolder, recordName);
      } else if (recordName == ownName) {
        // A gone file's, whose number this file was given since: it moves aside.
        files::RenameInFolder(*run.stateFolder, recordName, files::RandomName(recordName + "-"));
        files::Sync(*run.stateFolder);
      }
      continue;
    }
    if (!n.ready) {
      // The copy was never complete, so the target was never changed; or the run
      // had finished and only its files were left.
      if (folderOpen) RemoveWhatItMade(folder, n);
      DropRecord(*run.stateFolder, recordName);
      continue;
    }
    files::HeldFile copy;
    const bool copyFound = folderOpen && OpenCopy(folder, n.copyName, n.copy, run, copy);
    if (!copyFound) {
      // Nothing to undo it with: the user must know before the file is patched again.
      result.lost = true;
    } else if (!sameFile || !NoMoreOpen(copy, run)) {
      // Another file now has the name (the user's, not the dead run's), or the copy
      // was opened up since.
      result.leftAlone = true;
    } else if (!restore(copy)) {
      result.failed = true;
      result.error = files::LastError();
    } else {
      result.restored = true;
      copy.Close();
      RemoveWhatItMade(folder, n);
      DropRecord(*run.stateFolder, recordName);
      continue;
    }
    if (copyFound) {
      result.keptFolder = FolderOfPath(n.path);
      result.keptName = n.copyName;
    }
    // A failed restore keeps its record, to be tried again; the others are told once.
    if (!result.failed) DropRecord(*run.stateFolder, recordName);
    return result;
  }
  MigrateOldRecords(run, result);
  return result;
}
