#include "cairnd/engine_events.h"

#include "cloud/synch.h"
#include "engine/picknode.h"
#include "service/trace.h"

namespace {

class Router final : public DEngineEventTarget {
 public:
  // Before the Synch thread exists (and after it is gone) the request is traced and dropped.
  void RequestResync(uint32_t targetInstance) override {
    if (DSynchThd* synch = g_synchThd) {
      synch->RequestSync(targetInstance);
    } else {
      Trace("engine asks for resync to %u; no synchronisation runs", targetInstance);
    }
  }

  // The Event thread passes identifiers 0 and 1 only; a thread that does not exist drops it.
  void RequestPick(uint32_t pickId) override {
    if (pickId >= kPickIdCount) return;
    if (DPickNodeThd* thread = g_pickThread[pickId]) thread->Notify();
  }
};

}  // namespace

DEngineEventTarget& EngineEventRouter() {
  static Router router;
  return router;
}
