// The change counter of a database that several processes share: one number in a small file
// beside the database, mapped by every process that opens it and moved by every commit, so that
// a process may keep what it read for as long as nobody has committed since, and can tell so
// without asking the database. The number is odd while a commit may be under way (and stays odd
// after a writer died in one, until the next commit), and even once every commit begun has ended;
// it never repeats. Safe for concurrent use, by threads and processes alike.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class ChangeCounter {
 public:
  ChangeCounter() = default;
  ~ChangeCounter();
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // Maps the counter at `path`, creating it with `mode` when missing; a process that may not
  // write it maps it for reading (it cannot write the database either). On failure nothing is
  // ever stable, so callers read everything afresh.
  [[nodiscard]] uint32_t Open(const std::string& path, mode_t mode);

  // The count when no commit is under way; nothing while one may be, or when not mapped.
  std::optional<uint64_t> Stable() const;

  // Around every commit, whether it succeeds or not: Begin before it, End after it.
  // REQUIRES (Begin): the database's write lock held, so that no other commit begins meanwhile.
  void BeginCommit();
  void EndCommit();

 private:
  uint64_t* count_ = nullptr;  // the shared page, mapped from Open to the destructor
  bool writable_ = false;
  uint64_t begun_ = 0;  // what this process's BeginCommit stored
};

}  // namespace platform
