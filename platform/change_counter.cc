#include "platform/change_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the counter is shared between processes and must not need a lock");

constexpr size_t kMapped = sizeof(uint64_t);

}  // namespace

ChangeCounter::~ChangeCounter() {
  if (count_ != nullptr) munmap(count_, kMapped);
}

uint32_t ChangeCounter::Open(const std::string& path, mode_t mode) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  writable_ = static_cast<bool>(fd);
  if (!fd && errno == EACCES) fd = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (NoteSysFailure(!fd, "open")) return LastWin32Error();
  // A new file is grown to hold the count (a file already that long keeps it); one that no writer
  // has grown yet cannot be mapped for reading.
  if (writable_ && NoteSysFailure(ftruncate(fd.Get(), kMapped) != 0, "ftruncate")) return LastWin32Error();
  struct stat st {};
  if (NoteSysFailure(fstat(fd.Get(), &st) != 0, "fstat")) return LastWin32Error();
  if (static_cast<size_t>(st.st_size) < kMapped) return kErrorInvalidData;
  void* mapped = mmap(nullptr, kMapped, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      fd.Get(), 0);
  if (NoteSysFailure(mapped == MAP_FAILED, "mmap")) return LastWin32Error();
  count_ = static_cast<uint64_t*>(mapped);
  return kErrorSuccess;
}

std::optional<uint64_t> ChangeCounter::Stable() const {
  if (count_ == nullptr) return std::nullopt;
  const uint64_t count = std::atomic_ref<uint64_t>(*count_).load(std::memory_order_seq_cst);
  if (count % 2 != 0) return std::nullopt;
  return count;
}

// An odd count left by a writer that died in its commit is moved on to a new odd count, so that
// a reader that saw the old one cannot take the state after this commit for the state it read.
void ChangeCounter::BeginCommit() {
  if (count_ == nullptr || !writable_) return;
  std::atomic_ref<uint64_t> count(*count_);
  const uint64_t now = count.load(std::memory_order_seq_cst);
  begun_ = now % 2 == 0 ? now + 1 : now + 2;
  count.store(begun_, std::memory_order_seq_cst);
}

// Once the commit has ended the write lock is free, and another writer may already have begun:
// the count is moved on only when it is still this commit's, and is otherwise left odd for that
// writer to end.
void ChangeCounter::EndCommit() {
  if (count_ == nullptr || !writable_) return;
  uint64_t expected = begun_;
  std::atomic_ref<uint64_t>(*count_).compare_exchange_strong(expected, begun_ + 1,
                                                             std::memory_order_seq_cst);
}

}  // namespace platform
