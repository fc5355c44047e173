// The file services the patch command uses, behind an interface so that tests can
// make any of them fail; the default forwards to the real ones. Only the command
// and its tests include it: the windows and the terminal run the command through
// PatchCommand.h, which needs no file services.
#pragma once

#include "FileServices.h"

class CommandFiles {
 public:
  virtual ~CommandFiles() = default;
  // The safety copy's content, from the target.
  virtual bool CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                            const files::CopyProgress& progress);
  // The target's content back from its copy, synced.
  virtual bool Restore(const files::HeldFile& copy, const files::HeldFile& target,
                       const files::CopyProgress& progress);
  // The patched target's content to the disk.
  virtual bool SyncTarget(const files::HeldFile& target);
};
