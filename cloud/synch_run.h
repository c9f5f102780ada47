// DSynchRun: one run of directory synchronisation, under the directory lock throughout. While the
// copy the cloud keeps is ahead, or holds other entries under the local instance, the engine's
// copy (and on an anchor the registry) takes its entries, loses what it no longer lists and takes
// its instance; a failed pass is retried after the
// retry interval until one succeeds, the directory is found current or `stop` is signalled. A
// listing that failed, or that names more nodes than a cloud can hold (CLSTATUS_DIRFULL), fails
// the pass before anything changes. A non-anchor takes an instance the engine named only from an
// anchor that has reached it; an anchor behind it fails the pass, and after a few such passes the
// run ends with the node's own instance, which still describes what it holds.
// Thread-compatible: a run belongs to the thread that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "cloud/retry_series.h"
#include "cloud/synch_source.h"
#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "node/dirdigest.h"
#include "node/dirinstance.h"
#include "platform/sync.h"
#include "service/status_type.h"

class DSynchRun {
 public:
  // All borrowed for the run. `releaseSubordinate` is called at the start of every pass, so that a
  // subordinate waiting for an update that will never come gives up its wait.
  DSynchRun(DExtNodeDir& store, DVortanIf& engine, DSyncSource& source, platform::Event& stop,
            uint32_t retryIntervalMs, std::function<void()> releaseSubordinate);

  // The run. `target` is the instance the last request named (0: none), read when a pass finds
  // the directory current. The last failure status reported (success if none); ERROR_BUSY (170)
  // when the lock was busy.
  ClStatus Run(const std::atomic<uint32_t>& target);

 private:
  struct PassEnd {
    bool done = false;
    bool current = false;              // the local directory was found current
    uint32_t listed = BADINSTANCE;     // the instance the answering anchor listed
  };

  PassEnd OnePass(ClStatus* status);
  ClStatus LocalDigest(DDirDigest* out);
  // Against an anchor that is ahead: the engine's clids, the anchor's entries applied, then the
  // stale nodes removed and the anchor's instance taken.
  PassEnd CatchUp(const DAnchorDirectory& listed, ClStatus* status);
  // The engine's clids (its anchors' only when asked), in batches.
  ClStatus CollectEngineClids(bool anchorsOnly, DClidList* out);
  // The anchor's facts for each listed name into the registry (on an anchor) and the engine;
  // the engine's clids that a listed node claimed leave `engineClids`.
  ClStatus ApplyListed(const DAnchorDirectory& listed, DClidList* engineClids, bool* stopped);
  ClStatus ApplyEntry(const DNodeFacts& facts, DClidList* engineClids);
  ClStatus ApplyToEngine(const DNodeFacts& facts, const DClidList& engineClids);
  ClStatus Finish(const DAnchorDirectory& listed, const DClidList& leftover);
  ClStatus EndCurrent(uint32_t target, uint32_t listed);
  void ReportFailure(ClStatus status);

  DExtNodeDir& m_store;
  DVortanIf& m_engine;
  DSyncSource& m_source;
  platform::Event& m_stop;
  const uint32_t m_retryIntervalMs;
  std::function<void()> m_releaseSubordinate;
  DFailureSeries m_failures;  // CMEV_SYNCDIRFAIL once per new status
  uint32_t m_passesBehindTarget = 0;
};
