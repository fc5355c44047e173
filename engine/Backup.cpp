#include "Backup.h"

#include <cstdio>

#include "FileServices.h"
#include "PatchState.h"

namespace engine {

namespace {

// Copies everything from `source` into a new file in the backup's folder;
// `partName` receives that file's name (empty when none could be created). The
// name is short so that a target whose name is near the length limit still gets
// its backup.
bool WriteCopy(FILE* source, const std::string& name, std::string& partName) {
  FILE* out = files::CreateUniqueFile(files::FolderOf(name) + "/.varnel-backup", partName);
  if (!out) return false;
  bool ok = files::CopyStream(source, out);
  // The close happens either way; its failure counts as well. No sync: the backup
  // is a convenience copy taken on every run, the safety copy is what guards the
  // target, and syncing 256 MiB would cost several times the copy itself.
  return files::CloseWritten(out, false) && ok;
}

}  // namespace

PatchResult MakeBackup(const std::string& targetPath) {
  const std::string name = targetPath + ".BAK";
  std::fseek(State.TargetStream, 0, SEEK_SET);

  // An existing backup that may not be written (made read-only by its owner, or a
  // folder) is left alone, as writing it in place would have been refused.
  bool ok = false;
  if (files::MayReplace(name)) {
    std::string partName;
    if (State.TargetIsZip) {
      FILE* archive = std::fopen(targetPath.c_str(), "rb");
      ok = archive && WriteCopy(archive, name, partName);
      if (archive) std::fclose(archive);
    } else {
      ok = WriteCopy(State.TargetStream, name, partName);
    }
    ok = ok && files::ReplaceFile(partName, name);
    if (!ok && !partName.empty()) files::DeleteFile(partName);
  }

  std::fseek(State.TargetStream, 0, SEEK_SET);
  return ok ? prOk : prBackupFailed;
}

}  // namespace engine
