// DSynchThd: the "Synch" thread, started on demand to bring this node's directory up to date from
// an anchor (a notice from ahead, the engine's ResyncNodeDir event). A request that comes while a
// run is under way only replaces the target instance; Stop ends waits and refuses new requests.
// Safe for concurrent use: RequestSync from any thread; the run is owned by the Synch thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "cloud/dirsync_request.h"
#include "cloud/synch_source.h"
#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "platform/sync.h"
#include "service/status_type.h"
#include "service/uthreads.h"

class DSynchThd final : public DOnDemandThdBase, public DDirSyncRequester {
 public:
  using SourceMaker = std::function<std::unique_ptr<DSyncSource>()>;

  // Reads "DirectorySyncRetry" once. `store` and `engine` are borrowed for the object's life.
  // Each run reads through a source from `makeSource` and releases a waiting subordinate through
  // `releaseSubordinate`; the defaults are the client engine and the service's request thread.
  DSynchThd(DExtNodeDir& store, DVortanIf& engine, SourceMaker makeSource = MakeClientSyncSource,
            std::function<void()> releaseSubordinate = ReleaseServiceSubordinate);
  ~DSynchThd() override;

  // Stores the target and starts a run unless one is under way; false once stopped or when no
  // thread can be made (reported with CMEV_CRETHREAD: the engine asks only once per instance).
  bool RequestSync(uint32_t targetInstance) override;
  void Stop() override { m_stop.Set(); }
  ClStatus Run() override;

  uint32_t RetryInterval() const { return m_retryIntervalMs; }

  // Posts the release to the service's request thread, when it has one.
  static void ReleaseServiceSubordinate();

 protected:
  void CancelBlockingWait() override { m_stop.Set(); }

 private:
  DExtNodeDir& m_store;
  DVortanIf& m_engine;
  SourceMaker m_makeSource;
  std::function<void()> m_releaseSubordinate;
  platform::Event m_stop;
  const uint32_t m_retryIntervalMs;
  std::atomic<uint32_t> m_target{0};
};

// The service's Synch thread, published while the service's threads exist (null otherwise).
extern DSynchThd* g_synchThd;
