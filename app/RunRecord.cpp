#include "RunRecord.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

const char kHeader[] = "Varnel run\n";

std::string RecordPrefix(const std::string& targetName) { return files::RunTag(targetName) + "run-"; }

// "Varnel run\n<state> <device> <file>\n<copy name>": the name last, as it may hold
// any byte but '/' and NUL.
std::string Contents(const std::string& copyName, const files::FileIdentity* ready) {
  const files::FileIdentity none;
  const files::FileIdentity& id = ready ? *ready : none;
  return kHeader + std::string(ready ? "ready " : "pending ") + std::to_string(id.device) + " " +
         std::to_string(id.file) + "\n" + copyName;
}

struct Parsed {
  bool valid = false;
  bool ready = false;
  files::FileIdentity copy;
  std::string copyName;
};

Parsed Parse(const std::string& text) {
  Parsed p;
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return p;
  const size_t lineStart = sizeof kHeader - 1;
  const size_t lineEnd = text.find('\n', lineStart);
  if (lineEnd == std::string::npos) return p;
  const std::string line = text.substr(lineStart, lineEnd - lineStart);
  unsigned long long device = 0, file = 0;
  char state[16] = {};
  if (std::sscanf(line.c_str(), "%15s %llu %llu", state, &device, &file) != 3) return p;
  p.ready = std::string(state) == "ready";
  p.copy = {device, file};
  p.copyName = text.substr(lineEnd + 1);
  p.valid = (p.ready || std::string(state) == "pending" || std::string(state) == "done") && !p.copyName.empty() &&
            p.copyName.find('/') == std::string::npos;
  return p;
}

}  // namespace

bool RunRecord::Create(const files::HeldFolder& folder, const std::string& targetName) {
  folder_ = &folder;
  name_ = files::RandomName(RecordPrefix(targetName));
  // Locked before it holds anything: a later run never sees it unlocked while this
  // one lives.
  if (!files::CreateInFolder(folder, name_, 0600, file_)) return false;
  if (files::TryLock(file_) && files::WriteWhole(file_, kHeader) && files::Sync(folder)) return true;
  const int error = files::LastError();
  Remove();
  errno = error;
  return false;
}

bool RunRecord::Note(const std::string& copyName, const files::FileIdentity* ready) {
  return files::WriteWhole(file_, Contents(copyName, ready));
}

bool RunRecord::MarkDone(const std::string& copyName) {
  return files::WriteWhole(file_, kHeader + std::string("done 0 0\n") + copyName);
}

void RunRecord::Remove() {
  if (!folder_) return;
  files::RemoveInFolder(*folder_, name_);
  files::Sync(*folder_);
  file_.Close();
  folder_ = nullptr;
}

DeadRuns UndoDeadRuns(const files::HeldFolder& folder, const std::string& targetName,
                      const std::function<bool(const files::HeldFile& copy)>& restore) {
  DeadRuns result;
  const std::string tag = files::RunTag(targetName);
  for (const std::string& recordName : files::NamesInFolder(folder, RecordPrefix(targetName))) {
    files::HeldFile record;
    files::FileIdentity recordId;
    if (!files::OpenInFolder(folder, recordName, files::Access::ReadWrite, record) || !files::OwnedByUs(record) ||
        !files::IdentityOf(record, recordId)) {
      continue;
    }
    if (!files::TryLock(record)) {
      if (files::LastError() == files::kLockedElsewhere) {
        result.busy = true;
        return result;
      }
      continue;
    }
    // Its run may have ended and removed it between the listing and the lock.
    if (!files::NameLeadsTo(folder, recordName, recordId)) continue;

    std::string text;
    const Parsed p = files::ReadWhole(record, text, 8192) ? Parse(text) : Parsed{};
    if (p.valid) {
      files::HeldFile copy;
      const bool copyThere = files::OpenInFolder(folder, p.copyName, files::Access::Read, copy) &&
                             files::OwnedByUs(copy);
      files::FileIdentity copyId;
      const bool ours = copyThere && files::IdentityOf(copy, copyId) && (!p.ready || copyId == p.copy);
      // A copy still "pending" was never complete, and the target never changed; a
      // "done" run's result is final, whatever its copy holds.
      if (ours && p.ready) {
        if (!restore(copy)) {
          result.failed = true;
          result.error = files::LastError();
          result.keptCopy = p.copyName;
          return result;
        }
        result.restored = true;
      }
      if (ours) files::RemoveInFolder(folder, p.copyName);
    }
    for (const std::string& left : files::NamesInFolder(folder, tag)) {
      if (left.compare(0, RecordPrefix(targetName).size(), RecordPrefix(targetName)) != 0) {
        files::RemoveTreeInFolder(folder, left);
      }
    }
    files::RemoveInFolder(folder, recordName);
    files::Sync(folder);
  }
  return result;
}
