// The "Event" thread: waits for the engine's event records and hands each to its work:
// ResyncNodeDir to the directory synchronisation, PickNode to the PickNode thread of the pick
// identifier, anything else reported as CMEV_UNKCMEVT. Stop gives up the wait in progress.
// Owned by the service's main thread; the targets are called on the Event thread.
#pragma once

#include <cstdint>

#include "engine/vortanif.h"
#include "platform/device.h"
#include "service/status_type.h"
#include "service/uthreads.h"

// Where the work of engine events goes; the synchronisation and pick-node threads provide it.
class DEngineEventTarget {
 public:
  virtual ~DEngineEventTarget() = default;
  // A directory resynchronisation up to `targetInstance`.
  virtual void RequestResync(uint32_t targetInstance) = 0;
  // An election on the PickNode thread of `pickId` (0 or 1).
  virtual void RequestPick(uint32_t pickId) = 0;
};

// A record of another kind ends the thread with CLSTATUS_STRUCTURE_MISMATCH; a failed wait
// reports CMEV_READEVT and ends it with the wait's status.
class DEventThd final : public DSuspThdBase {
 public:
  // Both borrowed for the object's life. Without a target, resynchronisation and pick requests
  // are traced and dropped.
  DEventThd(DVortanIf* engine, DEngineEventTarget* target);
  ~DEventThd() override;

  ClStatus Run() override;
  // Ends the thread: the wait is given up and the thread waited for.
  void Stop() override { Kill(); }

 protected:
  void CancelBlockingWait() override { m_cancel.Cancel(); }

 private:
  // 0 to go on waiting, else the thread's exit status.
  ClStatus HandleRecord(const EngineEventRecord& record);

  DVortanIf* m_engine;
  DEngineEventTarget* m_target;
  platform::DeviceCancel m_cancel;
};
