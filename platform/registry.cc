#include "platform/registry.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/change_counter.h"
#include "platform/host.h"
#include "platform/registry_dyndata.h"
#include "platform/registry_held.h"
#include "platform/registry_names.h"
#include "platform/sqlite.h"
#include "platform/syscall.h"

namespace platform {
namespace {

// Processes sharing one database wait this long for each other's write transactions.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
constexpr int64_t kSchemaVersion = 1;
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr uint32_t kAllAccess = kRegAccessRead | kRegAccessWrite;
// A snapshot holds the values of keys with at most this many; a larger key (a map rather than a
// record) is read value by value, which costs less than reading it whole for one value.
constexpr int64_t kHeldValuesLimit = 16;
// Paths remembered for Find; past this many the memory starts afresh.
constexpr size_t kRememberedPaths = 1024;

// Key ids are never reused (AUTOINCREMENT), so a handle to a deleted key cannot reach a newer key
// that took its row. Value rows are always numbered above the rows of their key's existing
// values, so ordering by id is creation order. NOCASE folds ASCII only, as the names require.
constexpr char kSchema[] = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  boot TEXT
);
CREATE UNIQUE INDEX keys_by_name ON keys(parent, name);
CREATE INDEX keys_in_order ON keys(parent, id);
CREATE INDEX keys_volatile ON keys(boot) WHERE boot IS NOT NULL;
CREATE TABLE vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE UNIQUE INDEX vals_by_name ON vals(key, name);
CREATE INDEX vals_in_order ON vals(key, id);
INSERT INTO keys(id, parent, name) VALUES (1, NULL, 'HKEY_LOCAL_MACHINE');
INSERT INTO keys(id, parent, name) VALUES (2, NULL, 'HKEY_CURRENT_USER');
PRAGMA user_version = 1;
)sql";

// Every name and value reaches SQLite as a bound parameter, never as part of these texts.
constexpr std::string_view kSelectVersion = "PRAGMA user_version";
constexpr std::string_view kDropOtherBoots =
    "DELETE FROM keys WHERE boot IS NOT NULL AND boot <> ?1";
constexpr std::string_view kSelectKey = "SELECT boot IS NOT NULL FROM keys WHERE id = ?1";
constexpr std::string_view kSelectChild =
    "SELECT id, boot IS NOT NULL FROM keys WHERE parent = ?1 AND name = ?2";
constexpr std::string_view kInsertKey = "INSERT INTO keys(parent, name, boot) VALUES (?1, ?2, ?3)";
constexpr std::string_view kHasChildren = "SELECT EXISTS (SELECT 1 FROM keys WHERE parent = ?1)";
constexpr std::string_view kDeleteKey = "DELETE FROM keys WHERE id = ?1";
// One row while the key exists; its value columns are NULL when the value does not.
constexpr std::string_view kSelectValue =
    "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.name = ?2 "
    "WHERE k.id = ?1";
// Inserts nothing when the key is gone; an existing value keeps its row, place and name's case.
constexpr std::string_view kUpsertValue =
    "INSERT INTO vals(key, name, type, data) SELECT ?1, ?2, ?3, ?4 "
    "WHERE EXISTS (SELECT 1 FROM keys WHERE id = ?1) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data";
// A snapshot reads a key's values, or its sub-keys' names, whole: no row while the key does not
// exist, one row of NULLs when it has none.
constexpr std::string_view kSelectValues =
    "SELECT v.name, v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id "
    "WHERE k.id = ?1 ORDER BY v.id LIMIT ?2";
constexpr std::string_view kSelectChildren =
    "SELECT c.name FROM keys k LEFT JOIN keys c ON c.parent = k.id WHERE k.id = ?1 ORDER BY c.id";
constexpr std::string_view kDeleteValue = "DELETE FROM vals WHERE key = ?1 AND name = ?2";
constexpr std::string_view kNthKey =
    "SELECT (SELECT name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2) "
    "FROM keys WHERE id = ?1";
constexpr std::string_view kNthValue =
    "SELECT (SELECT name FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2) "
    "FROM keys WHERE id = ?1";
constexpr std::string_view kKeyInfo =
    "SELECT (SELECT count(*) FROM keys WHERE parent = ?1), "
    "(SELECT ifnull(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?1), "
    "(SELECT count(*) FROM vals WHERE key = ?1), "
    "(SELECT ifnull(max(length(CAST(name AS BLOB))), 0) FROM vals WHERE key = ?1), "
    "(SELECT ifnull(max(length(data)), 0) FROM vals WHERE key = ?1) "
    "FROM keys WHERE id = ?1";

// The path `names` below the key `from` as one text, names folded to the case they compare in.
std::string PathText(int64_t from, const std::vector<std::string_view>& names) {
  std::string text = std::to_string(from);
  for (std::string_view name : names) {
    text += '\\';
    text += regnames::Folded(name);
  }
  return text;
}

// Steps a query that gives one row while its key exists, with a NULL first column when the key
// has nothing to list (kSelectValues, kSelectChildren), and hands every listed row to `take`.
// kErrorKeyDeleted when the key is gone.
uint32_t ListRows(sql::Query& query, const std::function<void(const sql::Query&)>& take) {
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorKeyDeleted;
  do {
    if (!query.IsNull(0)) take(query);
  } while (query.Step());
  return query.Status();
}

// While it lives, commits on `db` do not wait for the disk (when `on`); every other commit does.
class UnsyncedCommit {
 public:
  UnsyncedCommit(sql::Database* db, bool on) : db_(on ? db : nullptr) {
    if (db_ != nullptr) static_cast<void>(db_->Prepare("PRAGMA synchronous = NORMAL").Run());
  }
  ~UnsyncedCommit() {
    // Should this fail, the connection would go on committing without syncing: a connection that
    // cannot run a pragma cannot commit either.
    if (db_ != nullptr) static_cast<void>(db_->Prepare("PRAGMA synchronous = FULL").Run());
  }
  UnsyncedCommit(const UnsyncedCommit&) = delete;
  UnsyncedCommit& operator=(const UnsyncedCommit&) = delete;

 private:
  sql::Database* db_;
};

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

// Hands a value out the way the registry always has: type and size always, bytes when they fit.
uint32_t CopyValueOut(uint32_t valueType, const std::string& bytes, uint32_t* type, void* data,
                      uint32_t* size) {
  if (type != nullptr) *type = valueType;
  if (size == nullptr) return kErrorSuccess;
  uint32_t room = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) return kErrorSuccess;
  if (room < bytes.size()) return kErrorMoreData;
  std::memcpy(data, bytes.data(), bytes.size());
  return kErrorSuccess;
}

}  // namespace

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

uint32_t Registry::Impl::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  bootId_ = BootId();
  // Without its change counter the registry still works; it only reads everything afresh.
  static_cast<void>(counter_.Open(path + "-gen", sql::kDatabaseFileMode));
  uint32_t error = db_.Open(path, kBusyTimeout);
  // WAL lets readers go on while a writer works; FULL makes each commit durable before it returns.
  if (error == kErrorSuccess) error = db_.ExecRetryingBusy("PRAGMA journal_mode = WAL");
  if (error == kErrorSuccess) error = db_.Exec("PRAGMA synchronous = FULL");
  if (error == kErrorSuccess) error = db_.Exec("PRAGMA foreign_keys = ON");
  if (error == kErrorSuccess) error = PrepareStore();
  return error;
}

// Creates the schema in a new database and drops the volatile keys of other boots; the cascade
// takes their sub-keys and values with them.
uint32_t Registry::Impl::PrepareStore() {
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  int64_t version = -1;
  {
    sql::Query query = db_.Prepare(kSelectVersion);
    if (query.Step()) version = query.Int(0);
    if (query.Status() != kErrorSuccess) return query.Status();
  }
  if (version == 0) {
    uint32_t error = db_.Exec(kSchema);
    if (error != kErrorSuccess) return error;
  } else if (version != kSchemaVersion) {
    return kErrorInvalidData;  // a layout this program does not know
  }
  uint32_t error = db_.Prepare(kDropOtherBoots).BindText(1, bootId_).Run();
  return error != kErrorSuccess ? error : CommitWrite(&tx);
}

// Every commit moves the change counter, so that no process goes on answering from what it read
// before. A call inside a Transact body only ends a savepoint: the body's own commit moves it.
uint32_t Registry::Impl::CommitWrite(sql::Transaction* tx) {
  if (transactions_ > 0) return tx->Commit();
  counter_.BeginCommit();
  const uint32_t error = tx->Commit();
  counter_.EndCommit();
  return error;
}

bool Registry::Impl::StartHolding() {
  if (InSnapshot()) return true;
  if (transactions_ > 0) return false;
  const std::optional<uint64_t> now = counter_.Stable();
  if (!held_.IsAt(now)) held_.Forget(now);
  return now.has_value();
}

// Outside a snapshot each read was a statement of its own: what they kept is of the held state
// only if no commit began meanwhile.
void Registry::Impl::StopHolding() {
  if (InSnapshot() || transactions_ > 0) return;
  if (!held_.IsAt(counter_.Stable())) held_.Forget(std::nullopt);
  held_.Trim();
}

// Inside a transaction the snapshot reads the body's own writes, which nothing held has seen.
// Otherwise the count is read on both sides of the statement that takes the read snapshot: when
// it did not move, the snapshot is the state of that count.
uint32_t Registry::Impl::BeginSnapshot() {
  if (transactions_ > 0) {
    held_.Forget(std::nullopt);
    return kErrorSuccess;
  }
  const std::optional<uint64_t> before = counter_.Stable();
  KeyRow root;
  const uint32_t error = LookKey(kLocalMachineId, &root);
  if (error != kErrorSuccess) return error;
  const std::optional<uint64_t> after = counter_.Stable();
  if (before != after) {
    held_.Forget(std::nullopt);
  } else if (!held_.IsAt(after)) {
    held_.Forget(after);
  }
  return kErrorSuccess;
}

uint32_t Registry::Impl::LookHeldKey(int64_t id, KeyRow* row) {
  if (const auto held = held_.keys.find(id); held != held_.keys.end()) {
    *row = KeyRow{id, held->second};
    return kErrorSuccess;
  }
  const uint32_t error = LookKey(id, row);
  if (error == kErrorSuccess) held_.keys.emplace(id, row->isVolatile);
  return error;
}

uint32_t Registry::Impl::LookKey(int64_t id, KeyRow* row) {
  sql::Query query = db_.Prepare(kSelectKey);
  query.Bind(1, id);
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorKeyDeleted;
  *row = KeyRow{id, query.Int(0) != 0};
  return kErrorSuccess;
}

uint32_t Registry::Impl::LookChild(const KeyRow& parent, std::string_view name, KeyRow* child) {
  sql::Query query = db_.Prepare(kSelectChild);
  query.Bind(1, parent.id).BindText(2, name);
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorFileNotFound;
  *child = KeyRow{query.Int(0), query.Int(1) != 0};
  return kErrorSuccess;
}

// The key at `names` below the key `from`: kErrorKeyDeleted when `from` is gone,
// kErrorFileNotFound when a name on the way is missing.
uint32_t Registry::Impl::Walk(int64_t from, const std::vector<std::string_view>& names,
                              KeyRow* row) {
  uint32_t error = LookKey(from, row);
  for (size_t i = 0; error == kErrorSuccess && i < names.size(); ++i) {
    error = LookChild(*row, names[i], row);
  }
  return error;
}

uint32_t Registry::Impl::AddChild(const KeyRow& parent, std::string_view name, CreateSpec spec,
                                  KeyRow* child) {
  if (!spec.mayCreate) return kErrorAccessDenied;
  // A persistent key below a volatile one would lose its parent at the next boot.
  if (parent.isVolatile && !spec.makeVolatile) return kErrorChildMustBeVolatile;
  sql::Query insert = db_.Prepare(kInsertKey);
  insert.Bind(1, parent.id).BindText(2, name);
  if (spec.makeVolatile) {
    insert.BindText(3, bootId_);
  } else {
    insert.BindNull(3);
  }
  uint32_t error = insert.Run();
  if (error != kErrorSuccess) return error;
  *child = KeyRow{db_.LastInsertId(), spec.makeVolatile};
  return kErrorSuccess;
}

uint32_t Registry::Impl::Find(int64_t from, const std::vector<std::string_view>& names,
                              int64_t* id) {
  std::lock_guard lock(mu_);
  const Holding holding(this);
  std::string path = PathText(from, names);
  if (FindRemembered(path, holding.On(), id)) return kErrorSuccess;
  // A read transaction, so that the walk sees one state of the tree.
  sql::Transaction tx(&db_, sql::Transaction::Kind::kRead);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  KeyRow row;
  uint32_t error = Walk(from, names, &row);
  if (error != kErrorSuccess) return error;
  Remember(std::move(path), row.id);
  *id = row.id;
  return tx.Commit();
}

bool Registry::Impl::FindRemembered(const std::string& path, bool holding, int64_t* id) {
  const auto found = paths_.find(path);
  if (found == paths_.end()) return false;
  KeyRow row;
  const uint32_t error = holding ? LookHeldKey(found->second, &row) : LookKey(found->second, &row);
  if (error != kErrorSuccess) {
    paths_.erase(found);
    return false;
  }
  *id = row.id;
  return true;
}

void Registry::Impl::Remember(std::string path, int64_t id) {
  if (paths_.size() >= kRememberedPaths) paths_.clear();
  paths_.insert_or_assign(std::move(path), id);
}

// A key that is there is only opened. Otherwise the write lock is taken before the first lookup,
// so the check for an existing key and the insert cannot interleave with another process doing
// the same.
uint32_t Registry::Impl::Create(int64_t from, const std::vector<std::string_view>& names,
                                CreateSpec spec, int64_t* id, bool* existed) {
  std::lock_guard lock(mu_);
  if (InSnapshot()) return kErrorAccessDenied;
  if (Find(from, names, id) == kErrorSuccess) {
    *existed = true;
    return kErrorSuccess;
  }
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  KeyRow row;
  uint32_t error = LookKey(from, &row);
  bool found = true;
  for (size_t i = 0; error == kErrorSuccess && i < names.size(); ++i) {
    KeyRow parent = row;
    error = LookChild(parent, names[i], &row);
    found = error == kErrorSuccess;
    if (error == kErrorFileNotFound) error = AddChild(parent, names[i], spec, &row);
  }
  if (error == kErrorSuccess) error = CommitWrite(&tx);
  if (error != kErrorSuccess) return error;
  *id = row.id;
  *existed = found;
  return kErrorSuccess;
}

uint32_t Registry::Impl::Read(int64_t id, std::string_view name, uint32_t* type,
                              std::string* data) {
  std::lock_guard lock(mu_);
  const Holding holding(this);
  return holding.On() ? ReadHeld(id, name, type, data) : ReadOne(id, name, type, data);
}

uint32_t Registry::Impl::ReadOne(int64_t id, std::string_view name, uint32_t* type,
                                 std::string* data) {
  sql::Query query = db_.Prepare(kSelectValue);
  query.Bind(1, id).BindText(2, name);
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorKeyDeleted;
  if (query.IsNull(0)) return kErrorFileNotFound;
  *type = static_cast<uint32_t>(query.Int(0));
  data->assign(query.Blob(1));
  return kErrorSuccess;
}

uint32_t Registry::Impl::ReadHeld(int64_t id, std::string_view name, uint32_t* type,
                                  std::string* data) {
  uint32_t error = kErrorSuccess;
  const std::vector<RegHeldValue>* values = HeldValues(id, &error);
  if (values == nullptr) return error == kErrorSuccess ? ReadHeldLarge(id, name, type, data) : error;
  for (const RegHeldValue& value : *values) {
    if (!regnames::SameName(value.name, name)) continue;
    *type = value.type;
    *data = value.data;
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

uint32_t Registry::Impl::ReadHeldLarge(int64_t id, std::string_view name, uint32_t* type,
                                       std::string* data) {
  std::unordered_map<std::string, std::optional<RegHeldValue>>& values = held_.largeValues[id];
  std::string folded = regnames::Folded(name);
  if (const auto held = values.find(folded); held != values.end()) {
    if (!held->second.has_value()) return kErrorFileNotFound;
    *type = held->second->type;
    *data = held->second->data;
    return kErrorSuccess;
  }
  const uint32_t error = ReadOne(id, name, type, data);
  if (error == kErrorSuccess) {
    values.emplace(std::move(folded), RegHeldValue{std::string(name), *type, *data});
  } else if (error == kErrorFileNotFound) {
    values.emplace(std::move(folded), std::nullopt);
  }
  return error;
}

const std::vector<RegHeldValue>* Registry::Impl::HeldValues(int64_t id, uint32_t* error) {
  if (held_.largeKeys.count(id) != 0) return nullptr;
  if (const auto held = held_.values.find(id); held != held_.values.end()) return &held->second;
  sql::Query query = db_.Prepare(kSelectValues);
  query.Bind(1, id).Bind(2, kHeldValuesLimit + 1);
  std::vector<RegHeldValue> values;
  *error = ListRows(query, [&values](const sql::Query& row) {
    values.push_back(RegHeldValue{row.Text(0), static_cast<uint32_t>(row.Int(1)), std::string(row.Blob(2))});
  });
  if (*error != kErrorSuccess) return nullptr;
  if (values.size() > static_cast<size_t>(kHeldValuesLimit)) {
    held_.largeKeys.insert(id);
    return nullptr;
  }
  return &held_.values.emplace(id, std::move(values)).first->second;
}

const std::vector<std::string>* Registry::Impl::HeldSubKeys(int64_t id, uint32_t* error) {
  if (const auto held = held_.subKeys.find(id); held != held_.subKeys.end()) return &held->second;
  sql::Query query = db_.Prepare(kSelectChildren);
  query.Bind(1, id);
  std::vector<std::string> names;
  *error = ListRows(query, [&names](const sql::Query& row) { names.push_back(row.Text(0)); });
  if (*error != kErrorSuccess) return nullptr;
  return &held_.subKeys.emplace(id, std::move(names)).first->second;
}

uint32_t Registry::Impl::Write(int64_t id, std::string_view name, uint32_t type, const void* data,
                               uint32_t size) {
  std::lock_guard lock(mu_);
  if (InSnapshot()) return kErrorAccessDenied;
  // One statement, but inside a transaction so that within Transact it cannot commit on its own
  // after SQLite ended the body's transaction.
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  sql::Query upsert = db_.Prepare(kUpsertValue);
  upsert.Bind(1, id).BindText(2, name).Bind(3, type).BindBlob(4, data, size);
  uint32_t error = upsert.Run();
  if (error != kErrorSuccess) return error;
  if (db_.Changes() == 0) return kErrorKeyDeleted;
  return CommitWrite(&tx);
}

uint32_t Registry::Impl::Erase(int64_t id, std::string_view name) {
  std::lock_guard lock(mu_);
  if (InSnapshot()) return kErrorAccessDenied;
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  KeyRow row;
  uint32_t error = LookKey(id, &row);
  if (error == kErrorSuccess) error = db_.Prepare(kDeleteValue).Bind(1, id).BindText(2, name).Run();
  if (error != kErrorSuccess) return error;
  if (db_.Changes() == 0) return kErrorFileNotFound;
  return CommitWrite(&tx);
}

uint32_t Registry::Impl::NthName(Listing listing, int64_t id, uint32_t index, std::string* name) {
  std::lock_guard lock(mu_);
  const Holding holding(this);
  return holding.On() ? NthHeldName(listing, id, index, name) : NthQueried(listing, id, index, name);
}

uint32_t Registry::Impl::NthQueried(Listing listing, int64_t id, uint32_t index, std::string* name) {
  sql::Query query = db_.Prepare(listing == Listing::kSubKeys ? kNthKey : kNthValue);
  query.Bind(1, id).Bind(2, index);
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorKeyDeleted;
  if (query.IsNull(0)) return kErrorNoMoreItems;
  *name = query.Text(0);
  return kErrorSuccess;
}

uint32_t Registry::Impl::NthHeldName(Listing listing, int64_t id, uint32_t index, std::string* name) {
  uint32_t error = kErrorSuccess;
  if (listing == Listing::kValues) {
    const std::vector<RegHeldValue>* values = HeldValues(id, &error);
    if (values == nullptr) return error == kErrorSuccess ? NthQueried(listing, id, index, name) : error;
    if (index >= values->size()) return kErrorNoMoreItems;
    *name = (*values)[index].name;
    return kErrorSuccess;
  }
  const std::vector<std::string>* names = HeldSubKeys(id, &error);
  if (names == nullptr) return error;
  if (index >= names->size()) return kErrorNoMoreItems;
  *name = (*names)[index];
  return kErrorSuccess;
}

uint32_t Registry::Impl::Info(int64_t id, RegKeyInfo* info) {
  std::lock_guard lock(mu_);
  sql::Query query = db_.Prepare(kKeyInfo);
  query.Bind(1, id);
  if (!query.Step()) return query.Status() != kErrorSuccess ? query.Status() : kErrorKeyDeleted;
  info->subKeys = static_cast<uint32_t>(query.Int(0));
  info->maxSubKeyLength = static_cast<uint32_t>(query.Int(1));
  info->values = static_cast<uint32_t>(query.Int(2));
  info->maxValueNameLength = static_cast<uint32_t>(query.Int(3));
  info->maxValueDataLength = static_cast<uint32_t>(query.Int(4));
  return kErrorSuccess;
}

uint32_t Registry::Impl::Remove(int64_t from, const std::vector<std::string_view>& names) {
  std::lock_guard lock(mu_);
  if (InSnapshot()) return kErrorAccessDenied;
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  KeyRow row;
  uint32_t error = Walk(from, names, &row);
  if (error != kErrorSuccess) return error;
  {
    sql::Query children = db_.Prepare(kHasChildren);
    children.Bind(1, row.id);
    if (!children.Step()) return children.Status();
    if (children.Int(0) != 0) return kErrorAccessDenied;  // only an empty key may go
  }
  // The cascade removes the key's values.
  error = db_.Prepare(kDeleteKey).Bind(1, row.id).Run();
  return error != kErrorSuccess ? error : CommitWrite(&tx);
}

uint32_t Registry::Impl::Exists(int64_t id) {
  std::lock_guard lock(mu_);
  const Holding holding(this);
  KeyRow row;
  return holding.On() ? LookHeldKey(id, &row) : LookKey(id, &row);
}

uint32_t Registry::Impl::Transact(const std::function<uint32_t()>& body, RegCommit commit) {
  std::lock_guard lock(mu_);
  if (InSnapshot()) return kErrorAccessDenied;
  // The sync level is read when the transaction commits, and set back before anything else runs.
  UnsyncedCommit unsynced(&db_, commit == RegCommit::kUnsynced && !db_.InTransaction());
  sql::Transaction tx(&db_, sql::Transaction::Kind::kWrite);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  ++transactions_;
  const uint32_t error = body();
  --transactions_;
  return error != kErrorSuccess ? error : CommitWrite(&tx);
}

// A write inside a deferred read transaction would have to upgrade its snapshot, which fails at
// once when another connection has written since; refusing writes keeps the body a pure read.
uint32_t Registry::Impl::Snapshot(const std::function<uint32_t()>& body) {
  std::lock_guard lock(mu_);
  sql::Transaction tx(&db_, sql::Transaction::Kind::kRead);
  if (tx.Status() != kErrorSuccess) return tx.Status();
  if (!InSnapshot()) {
    const uint32_t error = BeginSnapshot();
    if (error != kErrorSuccess) return error;
  }
  ++snapshots_;
  const uint32_t error = body();
  if (--snapshots_ == 0) {
    if (!held_.at.has_value()) held_.Forget(std::nullopt);  // it was only the snapshot's
    held_.Trim();
  }
  return error != kErrorSuccess ? error : tx.Commit();
}

std::optional<uint64_t> Registry::Impl::ChangeCount() {
  std::lock_guard lock(mu_);
  if (InSnapshot() || transactions_ > 0) return std::nullopt;
  return counter_.Stable();
}

// ---- Registry ----

std::unique_ptr<Registry> Registry::OpenFile(const std::string& path, uint32_t* error) {
  auto impl = std::make_unique<Impl>();
  *error = impl->Open(path);
  if (*error != kErrorSuccess) return nullptr;
  return std::make_unique<Registry>(std::move(impl));
}

Registry* Registry::Local(uint32_t* error) {
  static std::mutex mu;
  static std::unique_ptr<Registry> local;  // guarded by mu
  uint32_t ignored = kErrorSuccess;
  if (error == nullptr) error = &ignored;
  std::lock_guard lock(mu);
  *error = kErrorSuccess;
  if (local == nullptr) {
    local = OpenFile(CreateMachineRoot() + "/registry.db", error);
  }
  return local.get();
}

Registry::Registry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Registry::~Registry() = default;

uint32_t Registry::CheckKey(const RegKey& key) const {
  return key.registry_ == this ? kErrorSuccess : kErrorInvalidHandle;
}

uint32_t Registry::CheckWritable(const RegKey& key) const {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (key.dynData_ || (key.access_ & kRegAccessWrite) == 0) return kErrorAccessDenied;
  return kErrorSuccess;
}

RegKey Registry::Root(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine: return RegKey(this, kLocalMachineId, false, kAllAccess);
    case RegRoot::kCurrentUser: return RegKey(this, kCurrentUserId, false, kAllAccess);
    case RegRoot::kDynData: return RegKey(this, dyndata::kRoot, true, kAllAccess);
    case RegRoot::kClassesRoot: break;
  }
  int64_t id = 0;
  bool existed = false;
  uint32_t error = impl_->Create(kLocalMachineId, {"Software", "Classes"},
                                 CreateSpec{true, false}, &id, &existed);
  return error == kErrorSuccess ? RegKey(this, id, false, kAllAccess) : RegKey();
}

uint32_t Registry::OpenKey(const RegKey& parent, std::string_view path, uint32_t access,
                           RegKey* out) {
  std::vector<std::string_view> names;
  uint32_t error = CheckKey(parent);
  if (error == kErrorSuccess && (access & ~kAllAccess) != 0) error = kErrorInvalidParameter;
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  if (error != kErrorSuccess) return error;
  int64_t id = 0;
  if (parent.dynData_) {
    if (!dyndata::Find(parent.id_, names, &id)) return kErrorFileNotFound;
  } else {
    error = impl_->Find(parent.id_, names, &id);
    if (error != kErrorSuccess) return error;
  }
  *out = RegKey(this, id, parent.dynData_, access);
  return kErrorSuccess;
}

uint32_t Registry::CreateKey(const RegKey& parent, std::string_view path, uint32_t options,
                             uint32_t access, RegKey* out, bool* existed) {
  std::vector<std::string_view> names;
  uint32_t error = CheckKey(parent);
  bool known = (access & ~kAllAccess) == 0 && (options & ~kRegOptionVolatile) == 0;
  if (error == kErrorSuccess && !known) error = kErrorInvalidParameter;
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  if (error != kErrorSuccess) return error;
  int64_t id = 0;
  bool found = true;
  if (parent.dynData_) {
    // The view's keys can be opened through a create; nothing can be added to it.
    if (!dyndata::Find(parent.id_, names, &id)) return kErrorAccessDenied;
  } else {
    CreateSpec spec{(parent.access_ & kRegAccessWrite) != 0, (options & kRegOptionVolatile) != 0};
    error = impl_->Create(parent.id_, names, spec, &id, &found);
    if (error != kErrorSuccess) return error;
  }
  *out = RegKey(this, id, parent.dynData_, access);
  *existed = found;
  return kErrorSuccess;
}

uint32_t Registry::QueryValue(const RegKey& key, std::string_view name, uint32_t* type,
                              void* data, uint32_t* size) {
  uint32_t error = CheckKey(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  if (error == kErrorSuccess && data != nullptr && size == nullptr) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  uint32_t valueType = kRegNone;
  std::string bytes;
  error = key.dynData_ ? dyndata::Read(key.id_, name, &valueType, &bytes)
                       : impl_->Read(key.id_, name, &valueType, &bytes);
  if (error != kErrorSuccess) return error;
  return CopyValueOut(valueType, bytes, type, data, size);
}

uint32_t Registry::SetValue(const RegKey& key, std::string_view name, uint32_t type,
                            const void* data, uint32_t size) {
  uint32_t error = CheckWritable(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  if (error == kErrorSuccess && data == nullptr && size != 0) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  return impl_->Write(key.id_, name, type, data, size);
}

uint32_t Registry::DeleteValue(const RegKey& key, std::string_view name) {
  uint32_t error = CheckWritable(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  if (error != kErrorSuccess) return error;
  return impl_->Erase(key.id_, name);
}

uint32_t Registry::EnumKey(const RegKey& key, uint32_t index, std::string* name) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (key.dynData_) {
    return dyndata::SubKey(key.id_, index, name) ? kErrorSuccess : kErrorNoMoreItems;
  }
  return impl_->NthName(Impl::Listing::kSubKeys, key.id_, index, name);
}

uint32_t Registry::EnumValue(const RegKey& key, uint32_t index, std::string* name) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (key.dynData_) {
    return dyndata::ValueName(key.id_, index, name) ? kErrorSuccess : kErrorNoMoreItems;
  }
  return impl_->NthName(Impl::Listing::kValues, key.id_, index, name);
}

uint32_t Registry::QueryInfo(const RegKey& key, RegKeyInfo* info) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (!key.dynData_) return impl_->Info(key.id_, info);
  *info = dyndata::Info(key.id_);
  return kErrorSuccess;
}

uint32_t Registry::DeleteKey(const RegKey& parent, std::string_view path) {
  std::vector<std::string_view> names;
  uint32_t error = CheckWritable(parent);
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  if (error == kErrorSuccess && names.empty()) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  return impl_->Remove(parent.id_, names);
}

uint32_t Registry::FlushKey(const RegKey& key) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess || key.dynData_) return error;
  return impl_->Exists(key.id_);
}

uint32_t Registry::Transact(const std::function<uint32_t()>& body, RegCommit commit) {
  return impl_->Transact(body, commit);
}

uint32_t Registry::Snapshot(const std::function<uint32_t()>& body) { return impl_->Snapshot(body); }

std::optional<uint64_t> Registry::ChangeCount() { return impl_->ChangeCount(); }

}  // namespace platform
