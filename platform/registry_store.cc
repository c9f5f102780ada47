#include "platform/registry_store.h"

#include <chrono>

#include "platform/host.h"
#include "platform/registry_names.h"
#include "platform/syscall.h"

namespace platform {
namespace {

// Processes sharing one database wait this long for each other's write transactions.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
constexpr int64_t kSchemaVersion = 1;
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

}  // namespace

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
  const uint32_t error = LookKey(kRegLocalMachineId, &root);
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

}  // namespace platform
