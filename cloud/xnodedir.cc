// The directory lock, the changes and the reads of the node directory store.
#include "cloud/xnodedir.h"

#include <array>
#include <vector>

#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "common/regkey.h"
#include "node/clidgen.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "platform/registry.h"
#include "platform/sync_thread.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "wire/tags.h"

namespace {

// Past one attempt per entry a repeated permanent identifier means the generator repeats itself.
constexpr size_t kMaxPermaClidAttempts = DClid::GROUP_SIZE + 1;

bool Contains(const std::vector<DPermaClid>& permas, DPermaClid perma) {
  for (DPermaClid used : permas) {
    if (used == perma) return true;
  }
  return false;
}

// Either identifier taken twice would make two nodes one.
bool SameIdentity(const DNodeFacts& a, const DNodeFacts& b) {
  return a.Clid() == b.Clid() || a.PermaClid() == b.PermaClid();
}

}  // namespace

// A lock without a holder can only be left over: taking the lock records the holder in the same
// registry transaction that creates the key.
DExtNodeDir::DExtNodeDir(DVortanIf& engine) : m_engine(engine) {
  // A leftover that cannot be deleted now is deleted at the first take, when it is this program's.
  const bool leftOver = m_dirLock.IsMine() || m_dirLock.IsOwnerless();
  if (leftOver) m_releaseOwed = !m_dirLock.Release().IsSuccess();
}

DExtNodeDir& NodeDir() {
  static DExtNodeDir store(g_vortanIf);
  return store;
}

// ---- The directory lock ----

bool DExtNodeDir::TryLock(ClStatus* refusal) {
  TREVEL_ASSERT_F(!DbIsMine(), "!DbIsMine(): thread %u takes the directory lock again", m_dbOwner.load());
  ClStatus status = CLSTATUS_NODEDIR_BUSY;
  if (m_mutex.try_lock()) {
    status = TakeRegistryLock();
    if (!status.IsSuccess()) m_mutex.unlock();
  }
  if (refusal != nullptr) *refusal = status;
  if (!status.IsSuccess()) return false;
  m_dbOwner.store(platform::CurrentThreadId());
  return true;
}

// A registry lock whose release could not be written is deleted before the lock is taken again,
// unless another program has deleted it meanwhile and taken the lock for itself.
ClStatus DExtNodeDir::TakeRegistryLock() {
  ClStatus status;
  if (m_releaseOwed && m_dirLock.IsMine()) status = m_dirLock.Release();
  m_releaseOwed = !status.IsSuccess();
  if (status.IsSuccess()) status = m_dirLock.Acquire();
  NoteRegistryLock(status);
  return status;
}

// A lock held elsewhere says nothing of this node's registry; any other outcome does.
void DExtNodeDir::NoteRegistryLock(ClStatus status) {
  if (status == CLSTATUS_NODEDIR_BUSY) return;
  if (!status.IsSuccess()) {
    if (m_writeFailures.Note(status)) g_eventLog.Report(CMEV_NODEDIRWRITE, status);
    return;
  }
  if (m_writeFailures.Reported()) g_eventLog.Report(CMEV_NODEDIRWRITEOK);
  m_writeFailures = DFailureSeries();
}

void DExtNodeDir::Unlock() {
  RequireLock("Unlock");
  m_dbOwner.store(0);
  const ClStatus released = m_dirLock.Release();
  m_releaseOwed = !released.IsSuccess();
  if (m_releaseOwed) NoteRegistryLock(released);
  m_mutex.unlock();
}

bool DExtNodeDir::DbIsMine() const { return m_dbOwner.load() == platform::CurrentThreadId(); }

void DExtNodeDir::RequireLock(const char* operation) const {
  TREVEL_ASSERT_F(DbIsMine(), "DbIsMine(): %s on thread %u, lock held by %u", operation,
                  platform::CurrentThreadId(), m_dbOwner.load());
}

// ---- Changes ----

ClStatus DExtNodeDir::NewNodeFacts(std::string_view name, DNodeFacts* out, const DNetAddr& address,
                                   bool anchor, uint32_t type, uint32_t votes) {
  RequireLock("NewNodeFacts");
  TREVEL_ASSERT_F(g_localFacts.IsAnchor() || anchor, "g_localFacts.IsAnchor() || anchor: new node %.*s",
                  static_cast<int>(name.size()), name.data());
  DClid clid;
  DPermaClid perma;
  const ClStatus status = AssignIdentifiers(&clid, &perma);
  if (status != CLSTATUS_SUCCESS) return status;
  if (clid.IsNull() || perma.IsNull()) return CLSTATUS_UNKNOWN;
  if (!address.IsValidNodeAddr()) return CLSTATUS_CONMANFAIL;
  DNodeFacts facts;
  facts.SetAnchor(anchor);
  facts.SetClid(clid);
  facts.SetPermaClid(perma);
  facts.SetNetAddr(DNetAddr::Inet(address.Length(), address.Ip(), kNodeEntryPort));
  facts.SetNodeName(name);
  facts.SetDbInstance(NextInstance());
  facts.SetType(type);
  facts.SetVotes(anchor ? votes : 0);
  *out = facts;
  return CLSTATUS_SUCCESS;
}

// One walk collects what is taken; the permanent identifier is drawn again while it collides.
ClStatus DExtNodeDir::AssignIdentifiers(DClid* clid, DPermaClid* perma) {
  std::vector<DClid> clids;
  std::vector<DPermaClid> permas;
  DirectoryEnumerator entries;
  while (entries.Next()) {
    clids.push_back(entries.Current().Clid());
    permas.push_back(entries.Current().PermaClid());
  }
  if (entries.Failure() != CLSTATUS_SUCCESS) return CLSTATUS_UNKNOWN;
  // Entries of other groups take no identifier of this one, yet count against the cloud's size.
  if (clids.size() >= DClid::GROUP_SIZE) return CLSTATUS_DIRFULL;
  TREVEL_ASSERT_F(clids.empty() || !g_localFacts.Clid().IsNull(),
                  "clids.empty() || !g_localFacts.Clid().IsNull(): %zu entries", clids.size());
  size_t attempts = 0;
  do {
    if (++attempts > kMaxPermaClidAttempts || !g_clidGenSubs.Generate(perma)) {
      return CLSTATUS_PERMACLID_GEN_FAIL;
    }
  } while (Contains(permas, *perma));
  return NewNodeClid(clids, g_localFacts.Clid(), clid);
}

ClStatus DExtNodeDir::AddNode(DNodeFacts* facts) {
  RequireLock("AddNode");
  TREVEL_ASSERT_F(g_localFacts.IsAnchor() || facts->IsAnchor(),
                  "g_localFacts.IsAnchor() || facts->IsAnchor(): adding %s", facts->NodeNameCStr());
  const ClStatus status = CheckRegistryRoom(facts);
  if (status != CLSTATUS_SUCCESS) return status;
  return CommitChange(CMMSG_NODE_ADDED, facts, [facts] { return WriteEntry(*facts, true); },
                      [this, facts] { return m_engine.JNodeDirAdd(*facts); });
}

ClStatus DExtNodeDir::RemoveNode(std::string_view name) {
  RequireLock("RemoveNode");
  TREVEL_ASSERT(g_localFacts.IsAnchor());
  DNodeFacts facts;
  const ClStatus status = ::ReadEntry(name, &facts);
  if (status != CLSTATUS_SUCCESS) return status;
  return CommitChange(CMMSG_NODE_REMOVED, &facts, [name] { return DeleteEntry(name); },
                      [this, &facts] { return m_engine.JNodeDirRemove(facts); });
}

ClStatus DExtNodeDir::ChangeNode(DNodeFacts* facts) {
  RequireLock("ChangeNode");
  TREVEL_ASSERT(g_localFacts.IsAnchor());
  return CommitChange(CMMSG_NODE_CHANGED, facts, [facts] { return WriteEntry(*facts, false); },
                      [this, facts] { return m_engine.JNodeDirChange(*facts); });
}

// The notice goes out only once the change and its instance are on the disk: a crash before it
// loses the change on every node alike, a crash after it loses it nowhere. Whether the notice
// could be sent does not matter, a node that misses it catches up by synchronisation. The engine
// is asked inside the transaction: the device's replies reach this thread without the registry,
// and the engine only reads the registry, which a write transaction never blocks. One commit,
// one wait for the disk.
ClStatus DExtNodeDir::CommitChange(uint16_t tag, DNodeFacts* facts, const std::function<ClStatus()>& writeEntry,
                                   const std::function<ClStatus()>& tellEngine) {
  ClStatus status = CLSTATUS_SUCCESS;
  bool stored = false;
  const bool committed = RunRegTransaction([&] {
    status = writeEntry();
    if (status != CLSTATUS_SUCCESS) return false;
    status = tellEngine();
    if (status != CLSTATUS_SUCCESS) return true;
    facts->SetDbInstance(NextInstance());
    stored = StoreInstance(facts->DbInstance());
    if (!stored || facts->DbInstance() == BADINSTANCE) status = CLSTATUS_REGWRITE;
    return true;
  });
  if (!committed) return status == CLSTATUS_SUCCESS ? CLSTATUS_REGWRITE : status;
  if (!stored) return status;
  IgnoreStatus(SendUpdateNotice(tag, *facts));
  TakeInstance(facts->DbInstance());
  return status;
}

// ---- Reads ----

ClStatus DExtNodeDir::CheckDuplicate(const DNodeFacts& facts) {
  TREVEL_ASSERT(g_localFacts.IsAnchor());
  return FindDuplicate(facts);
}

// A directory that cannot be opened passes; one whose walk stops at an entry it cannot read
// fails with that read's status, since a duplicate may be among the entries not seen.
ClStatus DExtNodeDir::FindDuplicate(const DNodeFacts& facts) {
  DirectoryEnumerator entries;
  while (entries.Next()) {
    if (SameIdentity(entries.Current(), facts)) return CLSTATUS_DUPLICLID;
  }
  return entries.Failure();
}

// The walk stops at the size of a cloud: whatever lies past it, there is no room. No room comes
// before an entry that cannot be read, which comes before a duplicate among those read.
ClStatus DExtNodeDir::CheckRegistryRoom(const DNodeFacts* joining) {
  size_t entries = 0;
  bool duplicate = false;
  DirectoryEnumerator walk;
  while (entries < DClid::GROUP_SIZE && walk.Next()) {
    ++entries;
    duplicate = duplicate || (joining != nullptr && SameIdentity(walk.Current(), *joining));
  }
  if (entries == DClid::GROUP_SIZE) return CLSTATUS_DIRFULL;
  if (const ClStatus failure = walk.Failure(); !failure.IsSuccess()) return failure;
  return duplicate ? CLSTATUS_DUPLICLID : CLSTATUS_SUCCESS;
}

// One listing with room for a cloud's worth of identifiers: a full one means no room.
ClStatus DExtNodeDir::CheckEngineRoom() {
  std::array<DClid, DClid::GROUP_SIZE> clids;
  uint32_t count = 0;
  const ClStatus status = m_engine.JNodeDirListClids(DClid::Null(), clids, &count);
  if (status != CLSTATUS_SUCCESS) return status;
  return count < DClid::GROUP_SIZE ? CLSTATUS_SUCCESS : CLSTATUS_DIRFULL;
}

ClStatus DExtNodeDir::ReadEntry(std::string_view name, DNodeFacts* out) { return ::ReadEntry(name, out); }

ClStatus DExtNodeDir::ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) {
  DirectoryEnumerator entries;
  while (entries.Next()) {
    if (!visit(entries.Current())) return CLSTATUS_SUCCESS;
  }
  return entries.Failure();
}

// The reverse map is a hint: the entry it names must still carry the identifier. When it does
// not, the directory is walked (mapping every entry on the way) and a stale hint that the walk
// did not replace is deleted. The map is opened for writing only then.
bool DExtNodeDir::LookupClid(DClid clid, DNodeFacts* out) {
  const std::string text = clid.ToText(2);
  bool hinted = false;
  if (ReadHintedEntry(text, clid, out, &hinted)) return true;
  CLRegKey reverse(kReverseNodeDirKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE | RK_VOLATILE);
  if (ScanForClid(clid, reverse, out)) return true;
  if (hinted) static_cast<void>(reverse.DeleteValue(text.c_str()));
  return false;
}

// The hint and the entry it names are read on one snapshot.
bool DExtNodeDir::ReadHintedEntry(const std::string& text, DClid clid, DNodeFacts* out, bool* hinted) {
  bool found = false;
  static_cast<void>(RunRegSnapshot([&] {
    CLRegKey reverse(kReverseNodeDirKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
    const CLRegValue hint = reverse.ReadValue(text.c_str());
    *hinted = hint.type == platform::kRegSz;
    DNodeFacts facts;
    found = *hinted && ::ReadEntry(static_cast<const char*>(hint.data), &facts) == CLSTATUS_SUCCESS &&
            facts.Clid() == clid;
    if (found) *out = facts;
  }));
  return found;
}

// Writes only what differs: a lookup that misses walks every entry.
bool DExtNodeDir::ScanForClid(DClid clid, CLRegKey& reverse, DNodeFacts* out) {
  DirectoryEnumerator entries;
  while (entries.Next()) {
    const DNodeFacts& entry = entries.Current();
    const std::string key = entry.Clid().ToText(2);
    const CLRegValue mapped = reverse.ReadValue(key.c_str());
    if (mapped.type != platform::kRegSz || entry.NodeName() != static_cast<const char*>(mapped.data)) {
      static_cast<void>(reverse.WriteString(key.c_str(), entry.NodeNameCStr()));
    }
    if (entry.Clid() == clid) {
      *out = entry;
      return true;
    }
  }
  return false;
}

bool DExtNodeDir::IsAnchorAt(DClid clid, const DNetAddr& source) {
  if (!g_localFacts.IsAnchor()) return EngineKnowsAnchorAt(m_engine, clid, source);
  DNodeFacts entry;
  return !clid.IsNull() && LookupClid(clid, &entry) && entry.IsAnchorAt(source);
}

std::string DExtNodeDir::NodeNameOf(DClid clid) {
  std::string name;
  DNodeFacts facts;
  if (g_localFacts.IsAnchor() && LookupClid(clid, &facts)) name = facts.NodeName();
  if (name.empty()) name = clid.ToText(2);
  return name.substr(0, MAX_NODENAME_LENGTH);
}
