// A thin RAII layer over SQLite for the stores of a machine root: a connection that caches its
// prepared statements, a scoped use of one statement (parameters bound, reset when done) and a
// scoped transaction (rolled back unless committed). Failures are Win32 error numbers.
// Thread-compatible: callers synchronise; one Database and everything made from it belong to
// whoever holds the caller's lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sql {

// Win32 error number for an SQLite result code (primary or extended).
[[nodiscard]] uint32_t Win32FromSqlite(int rc);

class Database;

// One use of a cached prepared statement: bind, step, read columns. The statement is reset and its
// bindings cleared when the Query ends, so text and blobs are bound without copying: they must
// outlive the Query. A bind failure is kept and returned by the next Step. Only one Query per
// statement may be live at a time: scope each to the step that needs it.
class Query {
 public:
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  // Parameters are numbered from 1 as in the SQL text (?1, ?2, ...).
  Query& Bind(int index, int64_t value);
  Query& BindText(int index, std::string_view text);
  Query& BindBlob(int index, const void* data, size_t size);
  Query& BindNull(int index);

  // True with a row to read; false when done or failed (see Status).
  bool Step();
  // kErrorSuccess after the last Step reached the end, else the failure.
  uint32_t Status() const { return status_; }
  // Steps once and expects the statement to finish (writes); returns Status().
  [[nodiscard]] uint32_t Run();

  bool IsNull(int column) const;
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string_view Blob(int column) const;  // valid until the next Step

 private:
  friend class Database;
  Query(sqlite3_stmt* stmt, uint32_t status) : stmt_(stmt), status_(status) {}
  void NoteBind(int rc);

  sqlite3_stmt* stmt_;  // borrowed from the Database's cache
  uint32_t status_;
};

// A scoped transaction: BEGIN (IMMEDIATE for writers, which takes the write lock at once and so
// waits on the busy timeout rather than failing on a stale read snapshot); rolled back on
// destruction unless Commit succeeded. Inside another transaction of the same Database it is a
// savepoint of that one: its commit only keeps its changes for the outer commit, and its rollback
// undoes only its own; an inner read needs nothing of its own, since the outer transaction already
// fixes the state it reads. Should SQLite have rolled the outer transaction back on its own (a full
// disk, an I/O error), an inner one fails to begin, so that nothing after it is written outside
// the transaction. The statements that begin and end transactions are prepared once.
class Transaction {
 public:
  enum class Kind { kRead, kWrite };
  Transaction(Database* db, Kind kind);  // borrows `db` for its lifetime
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  uint32_t Status() const { return status_; }  // failure of BEGIN, if any
  [[nodiscard]] uint32_t Commit();

 private:
  uint32_t Begin(Kind kind);
  uint32_t Control(std::string_view sql);

  Database* db_;
  bool nested_ = false;
  bool inert_ = false;  // a read inside another transaction: it begins and ends nothing
  uint32_t status_;
  bool open_ = false;
};

// A database file this layer creates, and the WAL and shared-memory files that follow its mode:
// the owner writes, the owner's group reads, others have no access.
inline constexpr mode_t kDatabaseFileMode = 0640;

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing, mode kDatabaseFileMode) the file at `path`. A statement that
  // finds the database locked by another connection waits up to `busyTimeout` before failing
  // with kErrorBusy.
  [[nodiscard]] uint32_t Open(const std::string& path, std::chrono::milliseconds busyTimeout);
  // Runs SQL text with no parameters (pragmas, schema); never for text that holds data.
  [[nodiscard]] uint32_t Exec(const char* sql);
  // Exec, tried again while it fails with kErrorBusy, up to the busy timeout. For the statements
  // that SQLite fails at once rather than wait, because two connections each holding a shared
  // lock and asking for an exclusive one would wait on each other (switching the journal mode).
  [[nodiscard]] uint32_t ExecRetryingBusy(const char* sql);
  // A query on the statement for `sql`, prepared on first use and kept; `sql` must be a string
  // that lives as long as the Database (a literal). A prepare failure shows in Status and Step.
  Query Prepare(std::string_view sql);
  int64_t LastInsertId() const;
  int Changes() const;
  // True while SQLite holds a transaction open on the connection.
  bool InTransaction() const;

 private:
  friend class Transaction;

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct StmtDeleter {
    void operator()(sqlite3_stmt* stmt) const;
  };
  static int OnBusy(void* self, int attempts);
  static void Pause();

  std::chrono::milliseconds busyTimeout_{0};
  std::chrono::steady_clock::time_point busySince_;  // when the current wait began
  int transactions_ = 0;  // Transaction objects open, outermost included
  // Declared before the statements so that they are finalised before the connection closes.
  std::unique_ptr<sqlite3, Closer> db_;
  std::unordered_map<std::string_view, std::unique_ptr<sqlite3_stmt, StmtDeleter>> cache_;
};

}  // namespace platform::sql
