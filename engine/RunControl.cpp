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

bool StopRequested() { return Stop.load(); }

bool AnnounceReplacement(FILE* newTarget) {
  return !Replacing || Replacing(files::NativeHandleOf(newTarget));
}

}  // namespace engine

void RequestPatchStop() { engine::Stop.store(true); }

bool PatchStopRequested() { return engine::Stop.load(); }

void SetReplaceCallback(ReplaceCallback callback) { engine::Replacing = callback; }
