#include "Backup.h"

#include <cstdio>

#include "FileServices.h"
#include "PatchState.h"
#include "ZipTarget.h"

namespace engine {

namespace {

// Copies everything from `source` into a new file in the backup's folder and
// renames it to `name` once complete; a copy that fails on the way is removed. The
// temporary name is short so that a target whose name is near the length limit
// still gets its backup.
bool WriteCopy(FILE* source, const std::string& name) {
  files::OutputFile part;
  // No sync: the backup is a convenience copy taken on every run, the safety copy
  // is what guards the target, and syncing 256 MiB would cost several times the
  // copy itself.
  return part.CreateUnique(files::FolderOf(name) + "/.varnel-backup") && files::CopyStream(source, part.get()) &&
         part.CloseOver(name, false);
}

}  // namespace

PatchResult MakeBackup(const std::string& targetPath) {
  const std::string name = targetPath + ".BAK";
  std::fseek(State.TargetStream, 0, SEEK_SET);

  // An existing backup that may not be written (made read-only by its owner, or a
  // folder) is left alone, as writing it in place would have been refused.
  bool ok = false;
  if (files::MayReplace(name)) {
    if (State.TargetIsZip) {
      // The archive as the run opened it: a name looked up again could lead elsewhere.
      FILE* archive = ZipTargetArchive();
      ok = archive && WriteCopy(archive, name);
    } else {
      ok = WriteCopy(State.TargetStream, name);
    }
  }

  std::fseek(State.TargetStream, 0, SEEK_SET);
  return ok ? prOk : prBackupFailed;
}

}  // namespace engine
