// MakeBackup: <target>.BAK, the target's content from before the run.
#pragma once

#include <string>

#include "PatchEngine.h"

namespace engine {

// Copies the target (for a ZIP target: the archive file itself, still untouched,
// reached without following a link and checked against the expected target)
// to targetPath + ".BAK", in State.OutputFolder, the folder of the target path held
// since the target was opened (the name's folder is never looked up again; without
// a held folder the backup fails). The copy is written under a new name, with the target's
// permission bits from the start, and renamed into
// place once complete, so an existing backup is replaced whole or not at all and no
// partial backup is ever left under the real name.
// Returns prOk or prBackupFailed; TargetStream stands at offset 0 afterwards.
PatchResult MakeBackup(const std::string& targetPath);

}  // namespace engine
