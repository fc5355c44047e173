// The record a patch command keeps from before its safety copy exists until it has
// removed it: the proof, for a later command, that a run was cut short (killed, or
// the machine lost power) and how to undo it.
//
// Records live in the user's own state folder (files::OpenStateFolder), where no one
// else can write, rename or plant one, and survive a reboot. Each is named after
// the target's identity ("run-<device>-<file>") and holds the target's path as it
// was opened, the safety copy's name in the target's folder with its identity, the
// state ("pending" while the copy is made, "ready" once it is complete and synced,
// "done" once the target is final and only the run's own files are left to remove),
// the new file a ZIP run renamed over the target, and every file and folder the run
// made beside the target, each with its identity. The run locks its record for as
// long as it lives; the lock goes with the process, however it ends. Runs on any
// name (hard link) of the file find it by the identity, a run on the same name finds
// it by the path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FileServices.h"

// What a record says.
struct RunNotes {
  files::FileIdentity target;
  uint64_t born = 0;  // when the target was made, where known (0: not known)
  std::string path;  // the target's folder, resolved, then '/' and its name
  bool ready = false;
  bool done = false;  // the target is final (patched, or put back): nothing to undo
  std::string copyName;
  bool copyKnown = false;  // the copy exists and `copy` is its identity
  files::FileIdentity copy;
  bool replaced = false;  // a new file was (about to be) renamed over the target
  files::FileIdentity newTarget;
  uint64_t newBorn = 0;
  struct Made {
    std::string name;
    files::FileIdentity identity;
    bool isFolder = false;
  };
  std::vector<Made> made;  // in the target's folder
};

class RunRecord {
 public:
  // Creates the record for the target in the state folder, locked and synced,
  // naming the safety copy it is about to make (`copyName`, "pending").
  // False with LastError() EEXIST when a record for the same file is already there.
  bool Create(const files::HeldFolder& stateFolder, const files::HeldFile& target, const files::FileIdentity& identity,
              const std::string& path, const std::string& copyName);
  // Whether the record names `copyName` as a copy not yet made.
  bool NamesCopy(const std::string& copyName) const;
  // The safety copy's name (before it exists: "pending"), its identity once it
  // exists, and "ready" once it is complete and synced. Synced before it returns.
  bool NoteCopy(const std::string& copyName, const files::FileIdentity* identity, bool ready);
  // The new file about to take the target's place.
  bool NoteReplacement(const files::HeldFile& newTarget);
  // A file or folder the run just made in the target's folder. Written as part of
  // the step that made it.
  bool NoteMade(const std::string& name, const files::FileIdentity& identity, bool isFolder);
  // The target is final: what is left (the copy, first) is only to be removed.
  bool NoteDone();
  // Removes the record: the run is over and nothing needs undoing.
  void Remove();

 private:
  bool Write(bool ownStep);

  const files::HeldFolder* stateFolder_ = nullptr;
  std::string name_;
  files::HeldFile file_;
  RunNotes notes_;
};

// The run that looks for dead ones: its target, held and locked.
struct RunTarget {
  const files::HeldFolder* stateFolder = nullptr;
  const files::HeldFolder* folder = nullptr;  // the target's folder
  std::string folderPath;                     // ... resolved, without a final '/'
  std::string name;                           // the target's name in it
  const files::HeldFile* file = nullptr;
  files::FileIdentity identity;
};

// What became of the records of earlier runs on a target.
struct DeadRuns {
  bool busy = false;       // a live run holds a record of this file: nothing may be done
  bool restored = false;   // a dead run's safety copy was put back into the target
  bool failed = false;     // it could not be: the copy is kept
  bool leftAlone = false;  // the file is not known to be the one the dead run patched:
                           // nothing was written, the copy is kept
  bool lost = false;       // the dead run's copy is gone: nothing was written
  std::string keptFolder;  // the kept copy's folder (resolved) and name
  std::string keptName;
  int error = 0;           // the system's reason for a failure
};

// Finds the records of dead runs on the target: those of the same file (by
// identity) and those made on the same path, in the state folder; and records of
// the earlier form, beside the target. A dead run is undone by `restore` (from its
// copy into the target's held handle; it must sync) only when the target is the
// file it was patching and its copy is the one it made (identity, a regular file
// with one name, the user's, no more open than the target, not the target itself).
// Then its copy and everything it made are removed, by identity. Otherwise nothing
// is written and the copy stays. Either way the record is gone afterwards: a run is
// reported once. Dead records of other files whose target and copy are both gone
// are removed too.
DeadRuns UndoDeadRuns(const RunTarget& run, const std::function<bool(const files::HeldFile& copy)>& restore);
