// The record a patch command keeps on disk beside its target from before its safety
// copy exists until it has removed it: the proof, for a later command, that a run
// was cut short (killed, or the machine lost power) and how to undo it.
//
// The record is a small file named files::RunTag(target) + "run-" + random letters,
// owned by the user and locked by its run for as long as that run lives; the lock
// goes with the process, however it ends. It holds the state of the safety copy
// ("pending" while it is being made, "ready" once it is complete and synced, with
// its identity, "done" once the run's result is final and the copy is no longer
// needed) and its name. Every other file a run creates beside the target
// starts with the same tag, so a dead run's leftovers are found by name.
#pragma once

#include <functional>
#include <string>

#include "FileServices.h"

class RunRecord {
 public:
  // Creates the record in `folder` for the target `targetName`, locked and synced.
  bool Create(const files::HeldFolder& folder, const std::string& targetName);
  // Records the safety copy's name (before it is created: "pending") or, once it is
  // complete and synced, its identity too ("ready"). Synced before it returns.
  bool Note(const std::string& copyName, const files::FileIdentity* ready);
  // Writes "done" (synced before it returns): from then on a later run that finds
  // the record only clears the copy `copyName` away and puts nothing back. A run
  // marks itself done before it tells anyone it has succeeded.
  bool MarkDone(const std::string& copyName);
  // Removes the record: the run is over and nothing needs undoing.
  void Remove();

 private:
  const files::HeldFolder* folder_ = nullptr;
  std::string name_;
  files::HeldFile file_;
};

// What became of the records of earlier runs on a target.
struct DeadRuns {
  bool busy = false;      // a live run holds a record: nothing may be done
  bool restored = false;  // a dead run's safety copy was put back over the target
  bool failed = false;    // it could not be: the copy is kept, under `keptCopy`
  std::string keptCopy;   // the copy's name in the folder
  int error = 0;          // the system's reason for the failure
};

// Finds the records of earlier runs on `targetName` in `folder`. A dead run that
// had a complete safety copy is undone by `restore` (from the copy to the target;
// it must sync), then the copy, every file with the run tag and the record are
// removed. Records that are not the user's own, or not regular files, are ignored.
DeadRuns UndoDeadRuns(const files::HeldFolder& folder, const std::string& targetName,
                      const std::function<bool(const files::HeldFile& copy)>& restore);
