// The registry of one machine root: a tree of keys with typed values kept in an SQLite database
// ($TREVEL_ROOT/registry.db, WAL mode, every write durable once it returns). Key and value names
// compare without regard to (ASCII) case and keep the case they were created with; sub-keys and
// values enumerate in creation order; volatile keys carry the boot id and vanish after a reboot.
// Several processes may share one database: key creation is atomic across them. A Registry keeps
// what it read, and answers from it for as long as the change counter beside the database
// ("registry.db-gen") shows that no process has committed since; so every process that writes
// the database does so through this class, which moves the counter with each commit.
// Errors are Win32 error numbers (platform/syscall.h).
// Several calls can be made one transaction (Transact), and several reads one snapshot (Snapshot).
// Safe for concurrent use: a Registry serialises its calls; a RegKey is thread-compatible.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

enum class RegRoot {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
  kCurrentUser,   // HKEY_CURRENT_USER
  kClassesRoot,   // HKEY_CLASSES_ROOT, the same key as HKLM\Software\Classes
  kDynData,       // HKEY_DYN_DATA: a read-only live view (PerfStats\StatData)
};

// Value types; the numbers are the ones the registry has always used.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Access asked for when opening a key.
inline constexpr uint32_t kRegAccessRead = 1;
inline constexpr uint32_t kRegAccessWrite = 2;

// Creation options.
inline constexpr uint32_t kRegOptionVolatile = 1;

// Longest key or value name, as on Windows.
inline constexpr size_t kRegMaxNameLength = 255;

class Registry;

// How a transaction's commit meets the disk. kDurable: it is on the disk when the commit returns.
// kUnsynced: the commit does not wait for the disk, and a power failure may undo it, though never
// without the transactions after it (a durable commit syncs everything before it). Only for
// changes whose loss the system already survives, such as a lock its holder clears at its next
// start.
enum class RegCommit { kDurable, kUnsynced };

// An open key: which registry, which key, with which access. Movable, not copyable; closing is
// implicit. Operations on a key that another handle deleted fail with kErrorKeyDeleted.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&& other) noexcept { *this = std::move(other); }
  RegKey& operator=(RegKey&& other) noexcept {
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = std::exchange(other.id_, 0);
    dynData_ = std::exchange(other.dynData_, false);
    access_ = std::exchange(other.access_, 0);
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  bool IsOpen() const { return registry_ != nullptr; }
  void Close() { *this = RegKey(); }

 private:
  friend class Registry;
  RegKey(Registry* registry, int64_t id, bool dynData, uint32_t access)
      : registry_(registry), id_(id), dynData_(dynData), access_(access) {}

  Registry* registry_ = nullptr;  // borrowed; the Registry outlives its keys
  int64_t id_ = 0;                // row of the key, or the node of the HKEY_DYN_DATA view
  bool dynData_ = false;          // a key of the HKEY_DYN_DATA view
  uint32_t access_ = 0;
};

struct RegKeyInfo {
  uint32_t subKeys = 0;
  uint32_t maxSubKeyLength = 0;     // bytes, without a terminator
  uint32_t values = 0;
  uint32_t maxValueNameLength = 0;  // bytes, without a terminator
  uint32_t maxValueDataLength = 0;  // bytes
};

class Registry {
 public:
  // Opens (creating when missing) the database at `path`; drops the volatile keys of other boots
  // (platform::BootId()). Returns null with `*error` set when the database cannot be opened.
  static std::unique_ptr<Registry> OpenFile(const std::string& path, uint32_t* error);

  // The registry of this process's machine root ($TREVEL_ROOT/registry.db), opened on first use
  // and kept for the life of the process; null (with `*error`) when it cannot be opened.
  static Registry* Local(uint32_t* error = nullptr);

  class Impl;
  explicit Registry(std::unique_ptr<Impl> impl);  // made by OpenFile
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A predefined root key, open with read and write access. HKEY_CLASSES_ROOT is looked up, and
  // created when missing, on each call; the key is closed when that fails.
  RegKey Root(RegRoot root);

  // Opens `path` (names joined by "\"; "" opens the parent itself) below `parent`.
  [[nodiscard]] uint32_t OpenKey(const RegKey& parent, std::string_view path, uint32_t access, RegKey* out);

  // Opens or creates `path` below `parent`, creating the missing keys on the way with the same
  // options; `*existed` tells whether the last key was already there. Atomic across processes:
  // of two callers creating the same key at once, exactly one sees existed == false. `parent`
  // needs write access only when a key has to be created. A key that exists is just opened,
  // whatever the options; a new key below a volatile one must be volatile too.
  [[nodiscard]] uint32_t CreateKey(const RegKey& parent, std::string_view path, uint32_t options,
                     uint32_t access, RegKey* out, bool* existed);

  // Copies the value into `data` when it fits. `*size` is the buffer size in and the value's size
  // out; too small a buffer gives kErrorMoreData with the size needed. `data` may be null to ask
  // only for the type and size; `type` may be null, and so may `size` when `data` is.
  [[nodiscard]] uint32_t QueryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data,
                      uint32_t* size);
  // Writes the value in its own transaction: readers see the old bytes or the new, never a mix.
  // An existing value keeps its name's case and its place in the enumeration.
  [[nodiscard]] uint32_t SetValue(const RegKey& key, std::string_view name, uint32_t type, const void* data,
                    uint32_t size);
  [[nodiscard]] uint32_t DeleteValue(const RegKey& key, std::string_view name);

  // The index'th sub-key or value name in creation order; kErrorNoMoreItems past the end.
  [[nodiscard]] uint32_t EnumKey(const RegKey& key, uint32_t index, std::string* name);
  [[nodiscard]] uint32_t EnumValue(const RegKey& key, uint32_t index, std::string* name);
  [[nodiscard]] uint32_t QueryInfo(const RegKey& key, RegKeyInfo* info);

  // Deletes the sub-key `path` below `parent` with its values; a key that has sub-keys is refused
  // with kErrorAccessDenied, as on Windows.
  [[nodiscard]] uint32_t DeleteKey(const RegKey& parent, std::string_view path);

  // Writes are durable when they return; this only checks that the key is still there.
  [[nodiscard]] uint32_t FlushKey(const RegKey& key);

  // Runs `body` as one transaction. What it creates, writes and deletes through this registry
  // takes effect, durably and all at once, when it returns kErrorSuccess and the commit succeeds;
  // otherwise none of it does, and its error (or the commit's) is returned. Other processes see
  // all of it or nothing and wait to write until it ends; this process's other threads wait for
  // the registry meanwhile, so `body` must not wait on them. Transactions may nest: an inner one
  // that fails undoes only its own changes.
  // Inside another transaction `commit` does not apply: the outer one's commit decides.
  [[nodiscard]] uint32_t Transact(const std::function<uint32_t()>& body,
                                  RegCommit commit = RegCommit::kDurable);

  // Runs `body` on one read snapshot: every read it makes through this registry sees the same
  // state, and starting a read is paid once rather than for each call, which is what makes a walk
  // over many keys cheap. `body` only reads: creating a key and every write are refused with
  // kErrorAccessDenied. Other threads wait for the registry meanwhile, so `body` must be short and
  // must not wait on them. Returns the body's error, or the snapshot's own failure.
  [[nodiscard]] uint32_t Snapshot(const std::function<uint32_t()>& body);

  // The database's change count while no commit is under way, for callers that keep what they
  // read above this class: what two reads with the same count between them read is one state.
  // Nothing while a commit may be under way, when the counter cannot be had, and inside this
  // registry's transactions and snapshots (whose reads need not match the count).
  std::optional<uint64_t> ChangeCount();

 private:
  [[nodiscard]] uint32_t CheckKey(const RegKey& key) const;
  [[nodiscard]] uint32_t CheckWritable(const RegKey& key) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
