#include "platform/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <random>
#include <thread>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace platform::sql {

uint32_t Win32FromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kErrorSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kErrorBusy;
    case SQLITE_NOMEM: return kErrorNotEnoughMemory;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return kErrorAccessDenied;
    case SQLITE_IOERR: return kErrorWriteFault;
    case SQLITE_FULL: return kErrorDiskFull;
    case SQLITE_CANTOPEN: return kErrorPathNotFound;
    case SQLITE_RANGE:
    case SQLITE_TOOBIG: return kErrorInvalidParameter;
    default: return kErrorInvalidData;  // corrupt or not a database, schema, constraint, misuse
  }
}

// ---- Query ----

Query::~Query() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Query::NoteBind(int rc) {
  if (rc != SQLITE_OK && status_ == kErrorSuccess) status_ = Win32FromSqlite(rc);
}

Query& Query::Bind(int index, int64_t value) {
  if (stmt_ != nullptr) NoteBind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Query& Query::BindText(int index, std::string_view text) {
  // An empty view may have no storage; SQLite would bind a null pointer as NULL, not "".
  static constexpr char kEmpty[] = "";
  const char* chars = text.empty() ? kEmpty : text.data();
  if (stmt_ != nullptr) {
    NoteBind(sqlite3_bind_text64(stmt_, index, chars, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  return *this;
}

Query& Query::BindBlob(int index, const void* data, size_t size) {
  static constexpr unsigned char kEmpty[1] = {};
  const void* bytes = size == 0 ? kEmpty : data;
  if (stmt_ != nullptr) NoteBind(sqlite3_bind_blob64(stmt_, index, bytes, size, SQLITE_STATIC));
  return *this;
}

Query& Query::BindNull(int index) {
  if (stmt_ != nullptr) NoteBind(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Query::Step() {
  if (status_ != kErrorSuccess) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) status_ = Win32FromSqlite(rc);
  return false;
}

uint32_t Query::Run() {
  while (Step()) {
  }
  return status_;
}

bool Query::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Query::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Query::Text(int column) const {
  const unsigned char* chars = sqlite3_column_text(stmt_, column);
  if (chars == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(chars),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Query::Blob(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_, column);
  if (bytes == nullptr) return {};  // a zero-length blob
  return std::string_view(static_cast<const char*>(bytes),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- Transaction ----

Transaction::Transaction(Database* db, Kind kind)
    : db_(db),
      nested_(db->transactions_ > 0),
      inert_(nested_ && kind == Kind::kRead),
      status_(Begin(kind)) {
  open_ = status_ == kErrorSuccess;
  if (open_) ++db_->transactions_;
}

uint32_t Transaction::Begin(Kind kind) {
  if (!nested_) return Control(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  // The outer transaction is gone when SQLite ended it after a failure.
  if (!db_->InTransaction()) return kErrorWriteFault;
  return inert_ ? kErrorSuccess : Control("SAVEPOINT nested");
}

uint32_t Transaction::Control(std::string_view sql) { return db_->Prepare(sql).Run(); }

Transaction::~Transaction() {
  if (!open_) return;
  --db_->transactions_;
  if (inert_) return;
  // A failed rollback leaves nothing to undo: SQLite rolls back a transaction whose statement
  // failed (its savepoints with it), and closing the connection ends any that is left.
  if (!nested_) {
    static_cast<void>(Control("ROLLBACK"));
    return;
  }
  // ROLLBACK TO keeps the savepoint open; RELEASE ends it.
  static_cast<void>(Control("ROLLBACK TO nested"));
  static_cast<void>(Control("RELEASE nested"));
}

uint32_t Transaction::Commit() {
  uint32_t error = kErrorSuccess;
  if (!inert_) error = Control(nested_ ? "RELEASE nested" : "COMMIT");
  // A failed COMMIT may leave the transaction open (busy); the destructor then rolls it back.
  if (error == kErrorSuccess) {
    open_ = false;
    --db_->transactions_;
  }
  return error;
}

// ---- Database ----

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close(db); }

void Database::StmtDeleter::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

uint32_t Database::Open(const std::string& path, std::chrono::milliseconds busyTimeout) {
  // SQLite gives the WAL and shared-memory files the mode of the database file; a new database
  // is made here first, with a mode that keeps the store from other users.
  const UniqueFd created(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kDatabaseFileMode));
  if (NoteSysFailure(!created, "open")) return LastWin32Error();
  sqlite3* raw = nullptr;
  // The caller's lock serialises every use, so SQLite's own connection mutex is not needed.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  db_.reset(raw);  // a failed open still hands back a handle to close
  if (rc != SQLITE_OK) return Win32FromSqlite(rc);
  sqlite3_extended_result_codes(raw, 1);
  busyTimeout_ = busyTimeout;
  return Win32FromSqlite(sqlite3_busy_handler(raw, &Database::OnBusy, this));
}

// SQLite's own busy handler backs off to sleeps of 100 ms; a process that writes in a loop takes
// the lock again and again meanwhile, and a waiter can starve until its timeout. Short sleeps
// with a random part keep every waiter in the race for the lock.
int Database::OnBusy(void* self, int attempts) {
  auto* db = static_cast<Database*>(self);
  auto now = std::chrono::steady_clock::now();
  if (attempts == 0) db->busySince_ = now;
  if (now - db->busySince_ >= db->busyTimeout_) return 0;
  Pause();
  return 1;
}

void Database::Pause() {
  thread_local std::minstd_rand random(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 400));
}

uint32_t Database::Exec(const char* sql) {
  return Win32FromSqlite(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr));
}

uint32_t Database::ExecRetryingBusy(const char* sql) {
  auto giveUp = std::chrono::steady_clock::now() + busyTimeout_;
  uint32_t error = Exec(sql);
  while (error == kErrorBusy && std::chrono::steady_clock::now() < giveUp) {
    Pause();
    error = Exec(sql);
  }
  return error;
}

Query Database::Prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) return Query(found->second.get(), kErrorSuccess);
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Query(nullptr, Win32FromSqlite(rc));
  }
  cache_.emplace(sql, raw);
  return Query(raw, kErrorSuccess);
}

int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_.get()); }

int Database::Changes() const { return sqlite3_changes(db_.get()); }

bool Database::InTransaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

}  // namespace platform::sql
