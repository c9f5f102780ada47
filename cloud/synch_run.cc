#include "cloud/synch_run.h"

#include <strings.h>

#include <array>
#include <string>

#include "cloud/dirent.h"
#include "cloud/stale_nodes.h"
#include "node/dirdigest.h"
#include "node/dirinstance.h"
#include "node/globals.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/trace.h"

namespace {

// The engine lists its clids this many at a time.
constexpr uint32_t kClidBatch = 64;

// Passes that may find the answering anchor behind the instance the engine named before the run
// gives up waiting for one that has it.
constexpr uint32_t kPassesBehindTarget = 6;

// What the engine's entry and the anchor's facts may differ in without the engine being told.
bool SameEngineEntry(const DNodeFacts& engine, const DNodeFacts& anchor) {
  return engine.IsAnchor() == anchor.IsAnchor() && engine.Votes() == anchor.Votes() &&
         engine.NetAddr() == anchor.NetAddr() &&
         strcasecmp(engine.NodeNameCStr(), anchor.NodeNameCStr()) == 0;
}

}  // namespace

DSynchRun::DSynchRun(DExtNodeDir& store, DVortanIf& engine, DSyncSource& source,
                     platform::Event& stop, uint32_t retryIntervalMs,
                     std::function<void()> releaseSubordinate)
    : m_store(store),
      m_engine(engine),
      m_source(source),
      m_stop(stop),
      m_retryIntervalMs(retryIntervalMs),
      m_releaseSubordinate(std::move(releaseSubordinate)) {}

// The lock is held from the first pass to the last, waits included, so that no update or notice
// changes the directory while it is compared; the notices missed meanwhile bring the next run.
ClStatus DSynchRun::Run(const std::atomic<uint32_t>& target) {
  if (!m_store.TryLock()) return ClStatus::Win32(platform::kErrorBusy);
  for (;;) {
    ClStatus status = CLSTATUS_SUCCESS;
    PassEnd end = OnePass(&status);
    if (end.current) {
      status = EndCurrent(target.load(), end.listed);
      end.done = status.IsSuccess();
    }
    ReportFailure(status);
    if (end.done || m_stop.Wait(m_retryIntervalMs) != platform::WaitStatus::kTimeout) break;
  }
  m_store.Unlock();
  return m_failures.Last();
}

DSynchRun::PassEnd DSynchRun::OnePass(ClStatus* status) {
  if (m_releaseSubordinate) m_releaseSubordinate();
  DClidList anchors;
  // Without the engine's anchors the search only lasts its whole time-out. This node never hears
  // its own search, so waiting for its answer would hold the lock for the whole time-out too.
  if (CollectEngineClids(true, &anchors) != CLSTATUS_SUCCESS) anchors.Clear();
  anchors.RemoveAll(g_localFacts.Clid());
  DAnchorDirectory listed;
  *status = m_source.ListDirectory(anchors, &listed);
  if (*status != CLSTATUS_SUCCESS) return {};
  // A listing longer than a cloud can be is refused whole: taking part of it would be a guess.
  if (listed.names.size() > DClid::GROUP_SIZE) {
    *status = CLSTATUS_DIRFULL;
    return {};
  }
  const uint32_t local = m_store.CurrentInstance();
  Trace("directory sync: anchor %s at %u, local %u", listed.anchor.ToText().c_str(), listed.instance, local);
  // An anchor without a directory, or one that is behind, has nothing to give; one at the local
  // instance only when the copy the cloud keeps is another one.
  if (listed.instance == BADINSTANCE || InstanceIsAhead(local, listed.instance)) {
    return {true, true, listed.instance};
  }
  if (listed.instance == local) {
    DDirDigest held = 0;
    *status = LocalDigest(&held);
    if (*status != CLSTATUS_SUCCESS) return {};
    if (held == listed.digest) return {true, true, listed.instance};
    Trace("directory sync: instance %u holds other entries here (%016llx, kept %016llx)", local,
          static_cast<unsigned long long>(held), static_cast<unsigned long long>(listed.digest));
  }
  return CatchUp(listed, status);
}

// An anchor's directory is its registry's; a non-anchor's is its engine's.
ClStatus DSynchRun::LocalDigest(DDirDigest* out) {
  std::vector<DNodeFacts> entries;
  ClStatus status = CLSTATUS_SUCCESS;
  if (g_localFacts.IsAnchor()) {
    status = m_store.ForEachEntry([&](const DNodeFacts& entry) {
      entries.push_back(entry);
      return true;
    });
  } else {
    DClidList clids;
    status = CollectEngineClids(false, &clids);
    for (auto it = clids.begin(); status == CLSTATUS_SUCCESS && it != clids.end(); ++it) {
      DNodeFacts facts;
      status = m_engine.JNodeDirGet(*it, &facts);
      entries.push_back(facts);
    }
  }
  if (status == CLSTATUS_SUCCESS) *out = DirectoryDigest(entries);
  return status;
}

DSynchRun::PassEnd DSynchRun::CatchUp(const DAnchorDirectory& listed, ClStatus* status) {
  DClidList engineClids;
  *status = CollectEngineClids(false, &engineClids);
  if (*status != CLSTATUS_SUCCESS) return {};
  bool stopped = false;
  *status = ApplyListed(listed, &engineClids, &stopped);
  if (stopped) return {true, false};
  if (*status != CLSTATUS_SUCCESS) return {};
  *status = Finish(listed, engineClids);
  return {*status == CLSTATUS_SUCCESS, false};
}

// In batches, each starting after the last clid of the one before, until one comes back short.
ClStatus DSynchRun::CollectEngineClids(bool anchorsOnly, DClidList* out) {
  std::array<DClid, kClidBatch> batch;
  DClid after = DClid::Null();
  for (;;) {
    uint32_t count = 0;
    const ClStatus status = anchorsOnly ? m_engine.JNodeDirListAnchorNodes(after, batch, &count)
                                        : m_engine.JNodeDirListClids(after, batch, &count);
    if (status != CLSTATUS_SUCCESS) return status;
    for (uint32_t i = 0; i < count; ++i) out->Append(batch[i]);
    if (count < kClidBatch) return CLSTATUS_SUCCESS;
    after = batch[count - 1];
  }
}

ClStatus DSynchRun::ApplyListed(const DAnchorDirectory& listed, DClidList* engineClids, bool* stopped) {
  for (const std::string& name : listed.names) {
    if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) {
      *stopped = true;
      // Only an anchor, whose registry directory is left half done, reports the cancelled run.
      return g_localFacts.IsAnchor() ? ClStatus::Win32(platform::kErrorCancelled)
                                     : CLSTATUS_SUCCESS;
    }
    DNodeFacts facts;
    ClStatus status = m_source.GetFacts(name, &facts);
    if (status != CLSTATUS_SUCCESS) return status;
    // The anchor's directory changed since it was listed: the list no longer describes it.
    if (facts.DbInstance() != listed.instance) return CLSTATUS_RETRY;
    status = ApplyEntry(facts, engineClids);
    if (status != CLSTATUS_SUCCESS) return status;
  }
  return CLSTATUS_SUCCESS;
}

ClStatus DSynchRun::ApplyEntry(const DNodeFacts& facts, DClidList* engineClids) {
  if (g_localFacts.IsAnchor()) {
    const ClStatus status = WriteEntry(facts, false);
    if (status != CLSTATUS_SUCCESS) return status;
  }
  const ClStatus status = ApplyToEngine(facts, *engineClids);
  if (status == CLSTATUS_SUCCESS) engineClids->RemoveAll(facts.Clid());
  return status;
}

// A node that kept its clid but not its permanent identifier is another node: the engine drops
// the old one and learns the new one rather than changing it.
ClStatus DSynchRun::ApplyToEngine(const DNodeFacts& facts, const DClidList& engineClids) {
  if (engineClids.Lookup(facts.Clid()) < 0) return m_engine.JNodeDirAdd(facts);
  DNodeFacts held;
  ClStatus status = m_engine.JNodeDirGet(facts.Clid(), &held);
  if (status != CLSTATUS_SUCCESS) return status;
  if (held.PermaClid() != facts.PermaClid()) {
    Trace("sync: %s is %s, was %s; replaced", facts.Clid().ToText().c_str(), facts.NodeNameCStr(),
          held.NodeNameCStr());
    status = m_engine.JNodeDirRemove(held);
    return status == CLSTATUS_SUCCESS ? m_engine.JNodeDirAdd(facts) : status;
  }
  return SameEngineEntry(held, facts) ? CLSTATUS_SUCCESS : m_engine.JNodeDirChange(facts);
}

// The instance is taken last, once everything it stands for is in place; one that cannot be
// recorded fails the pass, since the node would otherwise claim a directory it does not hold.
ClStatus DSynchRun::Finish(const DAnchorDirectory& listed, const DClidList& leftover) {
  if (g_localFacts.IsAnchor()) RemoveStaleEntries(listed.names);
  RemoveStaleEngineNodes(leftover, m_engine);
  if (!m_store.SetInstance(listed.instance)) return CLSTATUS_REGWRITE;
  if (g_localFacts.IsAnchor() || m_failures.Reported()) {
    const std::string instance = std::to_string(listed.instance);
    g_eventLog.Report(CMEV_SYNCDIR, m_store.NodeNameOf(listed.anchor).c_str(), instance.c_str());
  }
  return CLSTATUS_SUCCESS;
}

// The engine asked for an instance the anchor does not have: an anchor's engine reloads the
// registry directory it should have matched; a non-anchor takes the instance it was asked for
// once an anchor holds it. The engine asks once per instance, so a failure here fails the pass,
// which is tried again.
ClStatus DSynchRun::EndCurrent(uint32_t target, uint32_t listed) {
  if (target == BADINSTANCE || target == m_store.CurrentInstance()) return CLSTATUS_SUCCESS;
  if (g_localFacts.IsAnchor()) return m_store.ResyncEngine(false);
  // An anchor that was itself cut off may answer first: the entries the instance stands for are
  // with another anchor, or with this one once it has caught up.
  if (listed == BADINSTANCE || InstanceIsAhead(target, listed)) {
    return ++m_passesBehindTarget < kPassesBehindTarget ? CLSTATUS_STALE_NODEDIR : CLSTATUS_SUCCESS;
  }
  return m_store.SetInstance(target) ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
}

void DSynchRun::ReportFailure(ClStatus status) {
  if (status != CLSTATUS_SUCCESS && m_failures.Note(status)) g_eventLog.Report(CMEV_SYNCDIRFAIL, status);
}
