// MSZIP block compression on a bounded pool of threads. Each 32 KiB block becomes "CK" and a
// raw deflate stream of its own, primed with the block before it in its folder as the history an
// MSZIP reader keeps; so blocks compress independently, in any order, and come back in the order
// they were handed in. The bytes of a block depend only on its input and its history, never on
// the number of threads.
// Thread-compatible: one caller hands blocks in and takes them back; the pool's own threads only
// touch the blocks in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "diagserver/cab/cab_writer.h"

namespace harrowd {

class MszipEncoder;

// One block in flight: its input, the history it is primed with, and what it compressed to.
struct MszipBlock {
  std::vector<uint8_t> input;
  std::vector<uint8_t> history;  // empty for a folder's first block
  std::vector<uint8_t> output;   // room for the largest block; `size` bytes of it are the block
  size_t size = 0;
  CabStatus status;
  bool done = false;  // guarded by the pool's lock while in flight
  std::span<const uint8_t> Bytes() const { return std::span<const uint8_t>(output).first(size); }
};

// How many blocks one compressing thread keeps in flight: the one it compresses and the next.
inline constexpr size_t kBlocksPerThread = 2;
// The blocks compressed on the caller's thread before the pool starts its own: a small set (a
// report of a few text files) costs no thread.
inline constexpr size_t kBlocksBeforeThreads = 8;

class MszipPool {
 public:
  // `threads` 1 compresses on the caller's thread within Hand; more compress there the first
  // kBlocksBeforeThreads blocks, then start that many threads, each with a deflate state of
  // `level` and `memLevel` (those that cannot start are done without; with none, the caller's
  // thread goes on). kBadCompressType for a bad level or memory level, kAllocFail when zlib
  // cannot start. Memory: per thread one deflate state (256 KiB at memory level 8, 384 KiB at 9)
  // and kBlocksPerThread blocks of at most 3 × 32 KiB and a little.
  static CabStatus Make(int threads, int level, int memLevel, std::unique_ptr<MszipPool>* pool);
  ~MszipPool();
  MszipPool(const MszipPool&) = delete;
  MszipPool& operator=(const MszipPool&) = delete;

  // The most bytes a block of kMaxBlockInput bytes can compress to, "CK" included.
  size_t MaxBlockBytes() const { return m_maxBlockBytes; }
  size_t InFlight() const { return m_count; }
  bool Full() const { return m_count == m_slots.size(); }

  // A free block to fill: its input and history are the caller's until Hand.
  // REQUIRES: !Full().
  MszipBlock& Next();
  // Hands in the block Next gave.
  void Hand();
  // The oldest block in flight, once compressed; Release gives it back to the pool.
  // REQUIRES: InFlight() > 0.
  const MszipBlock& Oldest();
  // True when the oldest block in flight is compressed (Oldest would not wait).
  bool OldestDone();
  void Release();

 private:
  MszipPool(int threads, int level, int memLevel);
  void StartThreads();
  void Serve(MszipEncoder* encoder);

  const int m_wanted;  // threads
  const int m_level;
  const int m_memLevel;
  bool m_started = false;  // StartThreads has run
  // The caller's encoder first, then one for each thread.
  std::vector<std::unique_ptr<MszipEncoder>> m_encoders;
  std::vector<MszipBlock> m_slots;  // a ring, in the order handed in
  size_t m_maxBlockBytes = 0;
  size_t m_head = 0;  // the oldest block in flight
  size_t m_count = 0;

  std::mutex m_mu;
  std::condition_variable m_handed;
  std::condition_variable m_compressed;
  // Guarded by m_mu (with each block's `done`):
  size_t m_handedIn = 0;  // blocks handed in, ever
  size_t m_taken = 0;     // of those, blocks a thread has taken to compress
  bool m_stopping = false;

  std::vector<std::thread> m_threads;
};

// The number of cores this process may run on (its CPU affinity), at least 1.
int UsableCores();

}  // namespace harrowd
