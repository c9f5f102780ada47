// DExtNodeDir: the node directory store. It owns an anchor's registry directory (entries, reverse
// map, instance), keeps the engine's copy in step, multicasts the changes it commits and applies
// the ones it hears. Its lock is an in-process mutex, then the registry lock, never waited for.
// Safe for concurrent use; changes REQUIRE the directory lock, which belongs to the thread that
// took it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "client/dirlock.h"
#include "cloud/dirsync_request.h"
#include "cloud/retry_series.h"
#include "engine/vortanif.h"
#include "messaging/directory_view.h"
#include "node/dirinstance.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

class CLRegKey;
class DConmanMsg;

// The port every node's entry records (the engine's own service port).
inline constexpr uint16_t kNodeEntryPort = 7317;

class DExtNodeDir final : public DDirectoryView {
 public:
  // Borrows `engine` for the object's lifetime. Clears a directory lock that this program left on
  // this node in an earlier run, and one that names no holder.
  explicit DExtNodeDir(DVortanIf& engine);
  DExtNodeDir(const DExtNodeDir&) = delete;
  DExtNodeDir& operator=(const DExtNodeDir&) = delete;

  // The directory synchronisation that a notice from ahead starts; borrowed until replaced, null
  // for none.
  void SetSyncRequester(DDirSyncRequester* requester) { m_sync.store(requester); }

  // ---- The directory lock ----
  // The mutex without waiting, then the registry lock; true when both were taken. Otherwise
  // `*refusal`, when given, says why: CLSTATUS_NODEDIR_BUSY while another thread or program holds
  // it, else the error of this node's registry, which cannot be written (ERROR_DISK_FULL when its
  // disk is full). A registry that cannot be written is reported once per series (CMEV_NODEDIRWRITE
  // for each new error), and the next lock taken ends the series (CMEV_NODEDIRWRITEOK).
  // REQUIRES: the caller does not hold it.
  bool TryLock(ClStatus* refusal = nullptr);
  // REQUIRES (both): the caller holds the lock.
  void Unlock();
  bool DbIsMine() const;

  // ---- Changes (each REQUIRES: the lock held) ----
  // Facts for a node joining as `name`: new identifiers, `address` with the entry port, the next
  // instance; nothing is written. CLSTATUS_PERMACLID_GEN_FAIL, CLSTATUS_UNKNOWN (an unreadable
  // entry), CLSTATUS_DIRFULL (the directory holds DClid::GROUP_SIZE entries, or no identifier
  // is free), or CLSTATUS_CONMANFAIL for an address no node can have.
  // REQUIRES: this node is an anchor or `anchor` is set.
  ClStatus NewNodeFacts(std::string_view name, DNodeFacts* out, const DNetAddr& address,
                        bool anchor, uint32_t type, uint32_t votes);
  // Registry, engine, instance, notice, in that order; the first failure ends the change with its
  // status and leaves the earlier steps done. Each sets the record's instance. AddNode refuses a
  // node with CLSTATUS_DIRFULL when the registry directory already holds DClid::GROUP_SIZE
  // entries, and with the walk's status when it cannot be counted.
  // REQUIRES: this node is an anchor or `facts` is.
  ClStatus AddNode(DNodeFacts* facts);
  // REQUIRES (both): this node is an anchor.
  ClStatus RemoveNode(std::string_view name);
  ClStatus ChangeNode(DNodeFacts* facts);
  // Empties the registry directory; with `keepKey` an empty NodeDirectory and an instance of 0
  // stay (the directory is about to be filled again), without it both go. The cached instance
  // becomes 0. (Callers hold the lock.)
  ClStatus ResetDirectory(bool keepKey);
  // Makes the engine reload its copy from the registry (with `increment`, after advancing the
  // stored instance); the status of that request, CLSTATUS_AM_NOT_ANCHOR on a non-anchor.
  ClStatus ResyncEngine(bool increment);
  // Writes the instance (on an anchor) and tells the engine; false when it cannot be written or
  // is 0. REQUIRES: the lock held.
  bool SetInstance(uint32_t instance);

  // ---- Reads ----
  // CLSTATUS_DUPLICLID when an entry has the facts' identifier or permanent identifier.
  // REQUIRES: this node is an anchor.
  ClStatus CheckDuplicate(const DNodeFacts& facts);
  // The cached instance; on an anchor that has none yet, the stored one.
  uint32_t CurrentInstance() override;
  // The instance the next change will have, or BADINSTANCE when an anchor's stored instance is 0.
  uint32_t NextInstance();
  // On an anchor, the name of the entry with `clid`; otherwise (or when it has none) the
  // identifier's text. At most 15 characters.
  std::string NodeNameOf(DClid clid);

  // ---- Notices ----
  // Multicasts CMMSG_NODE_ADDED, _REMOVED or _CHANGED with the facts to the cloud; only an anchor
  // sends (0 otherwise). The status of the send.
  ClStatus SendUpdateNotice(uint16_t tag, const DNodeFacts& facts);
  // Applies a notice of this cloud when it carries the next instance; a notice from ahead asks for
  // a synchronisation, one from behind is only reported. A busy lock drops the notice. A node
  // added to a directory that already holds DClid::GROUP_SIZE entries (the registry's on an
  // anchor, the engine's elsewhere) is refused with CLSTATUS_DIRFULL and the instance stays.
  void ApplyUpdateNotice(DConmanMsg& notice) override;

  // ---- The request thread's view ----
  ClStatus ReadEntry(std::string_view name, DNodeFacts* out) override;
  // Through the reverse map, which is rebuilt from the entries when it is missing or stale.
  bool LookupClid(DClid clid, DNodeFacts* out) override;
  bool IsAnchorAt(DClid clid, const DNetAddr& source) override;
  ClStatus ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) override;

 private:
  void RequireLock(const char* operation) const;
  // REQUIRES (both): m_mutex held.
  ClStatus TakeRegistryLock();
  void NoteRegistryLock(ClStatus status);
  ClStatus FindDuplicate(const DNodeFacts& facts);
  // CLSTATUS_DIRFULL when the directory already holds as many entries as a cloud can have, else
  // the status of the count; with `joining`, then CLSTATUS_DUPLICLID when an entry has its
  // identifier or permanent identifier. One walk either way.
  ClStatus CheckRegistryRoom(const DNodeFacts* joining = nullptr);
  ClStatus CheckEngineRoom();
  ClStatus AssignIdentifiers(DClid* clid, DPermaClid* perma);
  // A change as one registry transaction: its entry written, the engine told, then the next
  // instance, the notice and the instance stored; the engine's refusal keeps the entry without
  // the instance, a failed write keeps nothing. After the commit the instance is taken.
  ClStatus CommitChange(uint16_t tag, DNodeFacts* facts, const std::function<ClStatus()>& writeEntry,
                        const std::function<ClStatus()>& tellEngine);
  // The registry half of SetInstance (on an anchor; inside the caller's transaction when there is
  // one), and the half that follows the commit: the cached instance and the engine's.
  bool StoreInstance(uint32_t instance);
  void TakeInstance(uint32_t instance);
  bool ReadHintedEntry(const std::string& text, DClid clid, DNodeFacts* out, bool* hinted);
  bool ScanForClid(DClid clid, CLRegKey& reverse, DNodeFacts* out);
  void ApplyExpected(uint16_t tag, const DNodeFacts& facts, DClid sender);
  ClStatus ApplyToRegistry(uint16_t tag, const DNodeFacts& facts, const std::string& sender);
  ClStatus ApplyToEngine(uint16_t tag, const DNodeFacts& facts);
  void ReportUnexpected(const DNodeFacts& facts, uint32_t expected, DClid sender);

  DVortanIf& m_engine;
  std::atomic<DDirSyncRequester*> m_sync{nullptr};
  // The cached instance: read and written without the lock, as a plain value.
  std::atomic<uint32_t> m_instance{0};

  // The directory lock: m_mutex, then m_dirLock; m_dbOwner names the holder's thread.
  std::mutex m_mutex;
  std::atomic<uint32_t> m_dbOwner{0};
  DNodeDirLock m_dirLock;
  // Guarded by m_mutex: the series of registry failures met by the lock, and a release of the
  // registry lock that could not be written, which the next take makes good first.
  DFailureSeries m_writeFailures;
  bool m_releaseOwed = false;
};

// The configuration manager's store on the engine interface g_vortanIf, made on first use (the
// service body uses it before any thread that locks it exists).
DExtNodeDir& NodeDir();
