#include "Backup.h"

#include <cerrno>
#include <cstdio>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "StepProgress.h"
#include "ZipTarget.h"

namespace engine {

namespace {

// Copies `source` into a new file of the backup's folder, private from the start
// (the target's permission bits and group, never wider), and renames it over the backup's
// name; nothing is left under a partial name.
bool WriteBackup(FILE* source, const files::HeldFolder& folder, const std::string& name) {
  const std::string part = files::RandomName(files::RunTag(State.TargetName) + "part-");
  files::HeldFile out;
  if (!files::CreateInFolder(folder, part, State.TargetPermissions & 0666, out, State.TargetGroup)) return false;
  files::Stream stream(files::StreamOf(out, "wb"));
  // No sync: the backup is a convenience copy taken on every run, the safety copy
  // is what guards the target, and syncing 256 MiB would cost several times the
  // copy itself.
  bool ok = stream && files::CopyFileContents(source, stream.get(), StepCopyProgress(skBackup));
  int error = ok ? 0 : files::LastError();
  // Closed before the rename, and counted: a file system that reports lost data
  // only at the close (a quota, a network share) must not get a short backup put
  // in place. The first failure is the one told.
  if (stream && std::fclose(stream.release()) != 0 && ok) {
    ok = false;
    error = files::LastError();
  }
  if (ok && !files::RenameInFolder(folder, part, name)) {
    ok = false;
    error = files::LastError();
  }
  if (!ok) {
    SetSystemFailureCause(error);
    files::RemoveInFolder(folder, part);
  }
  return ok;
}

}  // namespace

PatchResult MakeBackup(const std::string& targetPath) {
  const std::string name = targetPath + ".BAK";
  // Made in the folder held since the target was opened, never looked up again. An
  // existing backup that may not be written (made read-only by its owner, or a
  // folder) is left alone, as writing it in place would have been refused.
  const files::HeldFolder& folder = State.OutputFolder;
  if (!folder.IsOpen()) errno = EBADF;
  bool ok = folder.IsOpen() && files::MayReplaceInFolder(folder, files::NameOf(name));
  if (!ok) SetSystemFailureCause(files::LastError());
  if (ok) {
    // A ZIP target is copied from the archive as the run opened it: a name looked
    // up again could lead elsewhere.
    FILE* source = State.TargetIsZip ? ZipTargetArchive() : State.TargetStream;
    ok = source && WriteBackup(source, folder, files::NameOf(name));
  }
  std::fseek(State.TargetStream, 0, SEEK_SET);
  return ok ? prOk : prBackupFailed;
}

}  // namespace engine
