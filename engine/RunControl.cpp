#include "RunControl.h"

#include <atomic>

#include "PatchEngine.h"
#include "PatchState.h"

namespace engine {
namespace {

// Set from a signal handler: a lock-free atomic is safe there. It outlives runs:
// a stop asked for between two runs stops the next one.
std::atomic<bool> Stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

ReplaceCallback Replacing = nullptr;

}  // namespace

bool IsExpectedTarget(const files::HeldHandle& file) {
  if (!State.ExpectingTarget) return true;
  files::FileIdentity identity;
  return files::IdentityOf(file, identity) && identity == State.ExpectedTarget;
}

bool IsExpectedTarget(const files::FileIdentity& identity) {
  return !State.ExpectingTarget || identity == State.ExpectedTarget;
}

bool StopRequested() { return Stop.load(); }

bool AnnounceReplacement(FILE* newTarget) {
  return !Replacing || Replacing(files::NativeHandleOf(newTarget));
}

}  // namespace engine

void ExpectTarget(uint64_t device, uint64_t file) {
  engine::State.ExpectingTarget = true;
  engine::State.ExpectedTarget = {device, file};
}

void RequestPatchStop() { engine::Stop.store(true); }

bool PatchStopRequested() { return engine::Stop.load(); }

void SetReplaceCallback(ReplaceCallback callback) { engine::Replacing = callback; }
