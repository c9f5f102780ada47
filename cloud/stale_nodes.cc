/*
 * Removes what the anchor's list no longer covers, from the registry directory and from the
 * engine. Registry entries are first copied into a small batch and deleted only once the walk has
 * paused, and the next walk restarts from the beginning. Entries that failed are remembered by
 * identifier across walks, which keeps the loop finite.
 */
#include "cloud/stale_nodes.h"

#include <strings.h>

#include <set>

#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "cloud/retry_series.h"
#include "node/nodefacts.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"

namespace {

bool IsListed(const std::vector<std::string>& listed, std::string_view name) {
  // The copy supplies the terminating NUL that strcasecmp needs and a string_view does not
  // promise.
  const std::string text(name);
  for (const std::string& n : listed) {
    if (strcasecmp(n.c_str(), text.c_str()) == 0) return true;
  }
  return false;
}

struct StaleBatch {
  std::vector<DNodeFacts> entries;
  bool more = false;  // a further stale entry was left for the next walk
};

// From the start of the directory: up to kStaleBatch entries neither listed nor failed before.
StaleBatch CollectStale(DirectoryEnumerator& walk, const std::vector<std::string>& listed,
                        const std::set<uint32_t>& failed) {
  StaleBatch batch;
  walk.Restart();
  while (walk.Next()) {
    const DNodeFacts& entry = walk.Current();
    // Without the failed set, ten undeletable entries would fill each batch and the caller would
    // loop forever.
    if (IsListed(listed, entry.NodeName()) || failed.contains(entry.Clid().Value())) continue;
    // Tested before adding, so exactly 10 stale entries need one walk, while 25 go as 10, 10 and
    // 5.
    if (batch.entries.size() == kStaleBatch) {
      batch.more = true;
      break;
    }
    batch.entries.push_back(entry);
  }
  return batch;
}

}  // namespace

void RemoveStaleEntries(const std::vector<std::string>& listed) {
  DirectoryEnumerator walk;
  std::set<uint32_t> failed;
  DFailureSeries failures;
  for (;;) {
    const StaleBatch batch = CollectStale(walk, listed, failed);
    for (const DNodeFacts& entry : batch.entries) {
      const ClStatus status = DeleteEntry(entry.NodeName());
      if (status == CLSTATUS_SUCCESS) continue;
      if (failures.Note(status)) g_eventLog.Report(CMEV_NODESLEFTP, status);
      failed.insert(entry.Clid().Value());
    }
    if (!batch.more) return;
  }
}

void RemoveStaleEngineNodes(const DClidList& leftover, DVortanIf& engine) {
  DFailureSeries failures;
  for (DClid clid : leftover) {
    DNodeFacts record;
    record.SetClid(clid);
    const ClStatus status = engine.JNodeDirRemove(record);
    // A success in between does not reset the series, so the same status before and after it is
    // reported once.
    if (status != CLSTATUS_SUCCESS && failures.Note(status)) g_eventLog.Report(CMEV_NODESLEFTV, status);
  }
}
