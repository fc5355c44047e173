/*
 * Forwards each file step of the patch command to the file services, so a test can override any
 * one of them to fail.
 */
#include "CommandFiles.h"

bool CommandFiles::CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                                const files::CopyProgress& progress) {
  return files::CopyContents(target, copy, progress);
}

bool CommandFiles::Restore(const files::HeldFile& copy, const files::HeldFile& target,
                           const files::CopyProgress& progress) {
  // The sync runs only after a successful copy, and either failing makes the restore false.
  return files::CopyContents(copy, target, progress) && files::Sync(target);
}

bool CommandFiles::SyncTarget(const files::HeldFile& target) { return files::Sync(target); }
