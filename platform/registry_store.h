// Registry::Impl, the stored tree of a registry: its keys and values in the SQLite database, the
// transactions and snapshots that group calls, and what a connection keeps of what it read
// (registry_held.h). The public face, with its handles, access checks and the HKEY_DYN_DATA view,
// is registry.h.
// Safe for concurrent use: each member takes the registry's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/change_counter.h"
#include "platform/registry.h"
#include "platform/registry_held.h"
#include "platform/sqlite.h"

namespace platform {

// The ids of the stored root keys.
inline constexpr int64_t kRegLocalMachineId = 1;
inline constexpr int64_t kRegCurrentUserId = 2;

// A key as the walk through the tree sees it.
struct KeyRow {
  int64_t id = 0;
  bool isVolatile = false;
};

// What CreateKey asks for, besides the path.
struct CreateSpec {
  bool mayCreate;    // the parent handle has write access
  bool makeVolatile;
};

// The stored tree. Each public member is one call under the lock and one SQLite transaction (or
// one self-contained read), so another process sees a call's effect whole or not at all. Inside
// Transact the lock is held, and the transaction open, while the body makes its calls: the lock is
// recursive for them, and their own transactions become savepoints of the body's.
//
// Reads keep what they read (held_) for as long as the database's change counter says that no
// process has committed since, so that a value read again, or a walk made again, costs no
// statement; every commit of every process moves the counter, so a change is seen at once.
// Inside a snapshot what is read is kept at least for the snapshot; inside a transaction nothing
// is kept or answered from what is kept, since the body's own writes are not yet committed.
class Registry::Impl {
 public:
  uint32_t Open(const std::string& path);
  uint32_t Find(int64_t from, const std::vector<std::string_view>& names, int64_t* id);
  uint32_t Create(int64_t from, const std::vector<std::string_view>& names, CreateSpec spec,
                  int64_t* id, bool* existed);
  uint32_t Read(int64_t id, std::string_view name, uint32_t* type, std::string* data);
  uint32_t Write(int64_t id, std::string_view name, uint32_t type, const void* data,
                 uint32_t size);
  uint32_t Erase(int64_t id, std::string_view name);
  enum class Listing { kSubKeys, kValues };
  uint32_t NthName(Listing listing, int64_t id, uint32_t index, std::string* name);
  uint32_t Info(int64_t id, RegKeyInfo* info);
  uint32_t Remove(int64_t from, const std::vector<std::string_view>& names);
  uint32_t Exists(int64_t id);
  uint32_t Transact(const std::function<uint32_t()>& body, RegCommit commit);
  uint32_t Snapshot(const std::function<uint32_t()>& body);
  std::optional<uint64_t> ChangeCount();

 private:
  // REQUIRES for all below: mu_ held.
  uint32_t PrepareStore();
  // Inside a Snapshot nothing may be written: the callers that write refuse with kErrorAccessDenied.
  bool InSnapshot() const { return snapshots_ > 0; }
  // Whether this call's reads may be answered from, and kept in, held_; StopHolding after them.
  bool StartHolding();
  void StopHolding();
  // Takes the first statement's read snapshot, and keeps held_ only if it is of the same state.
  uint32_t BeginSnapshot();
  uint32_t CommitWrite(sql::Transaction* tx);
  uint32_t LookKey(int64_t id, KeyRow* row);
  uint32_t LookHeldKey(int64_t id, KeyRow* row);
  // Holds for as long as it lives when StartHolding allows it.
  class Holding {
   public:
    explicit Holding(Impl* impl) : impl_(impl), on_(impl->StartHolding()) {}
    ~Holding() { impl_->StopHolding(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    bool On() const { return on_; }

   private:
    Impl* impl_;
    bool on_;
  };
  uint32_t LookChild(const KeyRow& parent, std::string_view name, KeyRow* child);
  uint32_t Walk(int64_t from, const std::vector<std::string_view>& names, KeyRow* row);
  uint32_t AddChild(const KeyRow& parent, std::string_view name, CreateSpec spec, KeyRow* child);
  bool FindRemembered(const std::string& path, bool holding, int64_t* id);
  uint32_t ReadOne(int64_t id, std::string_view name, uint32_t* type, std::string* data);
  uint32_t NthQueried(Listing listing, int64_t id, uint32_t index, std::string* name);
  // While holding: the key's values, or its sub-keys' names, read once and kept; null with
  // `*error` set when the key is gone or the read failed, and null with no error for a key with
  // too many values to hold whole.
  const std::vector<RegHeldValue>* HeldValues(int64_t id, uint32_t* error);
  const std::vector<std::string>* HeldSubKeys(int64_t id, uint32_t* error);
  uint32_t ReadHeld(int64_t id, std::string_view name, uint32_t* type, std::string* data);
  uint32_t ReadHeldLarge(int64_t id, std::string_view name, uint32_t* type, std::string* data);
  uint32_t NthHeldName(Listing listing, int64_t id, uint32_t index, std::string* name);
  void Remember(std::string path, int64_t id);

  std::recursive_mutex mu_;
  // Guarded by mu_:
  sql::Database db_;
  std::string bootId_;
  int snapshots_ = 0;     // Snapshot bodies running (nested ones included)
  int transactions_ = 0;  // Transact bodies running (nested ones included)
  ChangeCounter counter_;
  RegHeld held_;
  // The key each path walked last led to. A key keeps its parent and name for as long as it
  // exists, and its id is never given again, so a remembered key that still exists is still the
  // key at its path; one that is gone is walked to again.
  std::unordered_map<std::string, int64_t> paths_;
};

}  // namespace platform
