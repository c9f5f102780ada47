// MSZIP block compression on a bounded pool of threads. Each 32 KiB block becomes "CK" and a
// raw deflate stream of its own that ends with a final deflate block, and may refer back into
// the block before it in its folder, the history an MSZIP reader keeps. The blocks of a folder
// go in runs of kRunBlocks: one thread compresses a whole run as one deflate state, flushed to a
// byte boundary at each block's end, so that only a run's first block has its history set as a
// dictionary (which costs as much as compressing a sixth of a block). The bytes of a block depend
// only on its input, its history and where the runs begin, which the caller's order alone
// decides, never on the number of threads; blocks come back in the order they were handed in.
// Thread-compatible: one caller fills blocks, hands them in and takes them back; the pool's own
// threads only touch the blocks in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "diagserver/cab/cab_writer.h"

namespace harrowd {

class MszipEncoder;

// One block: the caller reads its input straight into it; its history is the input of the slot
// before it, which the pool keeps until the block is compressed.
struct MszipBlock {
  std::vector<uint8_t> input;  // of which the first `inputSize` bytes count
  size_t inputSize = 0;
  std::span<const uint8_t> history;  // empty for a folder's first block
  bool startsRun = false;            // set afresh, with the history as dictionary
  bool endsRun = false;              // the next block starts a run
  std::vector<uint8_t> output;       // room for the largest block; `size` bytes of it are the block
  size_t size = 0;
  CabStatus status;
  bool done = false;  // guarded by the pool's lock while in flight
  std::span<const uint8_t> Bytes() const { return std::span<const uint8_t>(output).first(size); }
};

// The blocks of a folder that one deflate state compresses in a row.
inline constexpr size_t kRunBlocks = 4;
// Blocks in flight per compressing thread: two runs, so that a thread that is ahead has a run to
// take while the oldest block is still being compressed.
inline constexpr size_t kBlocksPerThread = 2 * kRunBlocks;
// The blocks compressed on the caller's thread before the pool starts its own: a small set (a
// report of a few text files) costs no thread.
inline constexpr size_t kBlocksBeforeThreads = 8;

class MszipPool {
 public:
  // `threads` 1 compresses on the caller's thread within Hand; more compress there the first
  // kBlocksBeforeThreads blocks, then start that many threads at the next run, each with a
  // deflate state of `level` and `memLevel` (those that cannot start are done without; with
  // none, the caller's thread goes on). kBadCompressType for a bad level or memory level,
  // kAllocFail when zlib cannot start. Memory: per thread one deflate state (256 KiB at memory
  // level 8, 384 KiB at 9) and at most kBlocksPerThread blocks of 2 × 32 KiB and a little
  // (input and output), with one block more for the pool.
  static CabStatus Make(int threads, int level, int memLevel, std::unique_ptr<MszipPool>* pool);
  ~MszipPool();
  MszipPool(const MszipPool&) = delete;
  MszipPool& operator=(const MszipPool&) = delete;

  // The most bytes a block of kMaxBlockInput bytes can compress to, "CK" included.
  size_t MaxBlockBytes() const { return m_maxBlockBytes; }
  size_t InFlight() const { return m_handedIn - m_released; }
  // One slot beyond those in flight keeps the history of the oldest.
  bool Full() const { return InFlight() + 1 == m_slots.size(); }

  // The block to fill next, its input kMaxBlockInput bytes: the caller's until Hand. A slot
  // takes its buffers when it is first filled, so that a small set takes few.
  // REQUIRES: !Full().
  MszipBlock& Next();
  // Hands in the block Next gave, with the first `size` bytes of its input; `folderStart` when
  // it is its folder's first block, `folderEnd` when its last. A block that does not end its
  // folder is full.
  void Hand(size_t size, bool folderStart, bool folderEnd);
  // The oldest block in flight, once compressed; Release gives it back to the pool.
  // REQUIRES: InFlight() > 0.
  const MszipBlock& Oldest();
  // True when the oldest block in flight is compressed (Oldest would not wait).
  bool OldestDone();
  void Release();

 private:
  // A compressing thread: its deflate state and the block of its run it waits for.
  struct Worker {
    std::unique_ptr<MszipEncoder> encoder;
    std::condition_variable next;  // its run's next block was handed in
    size_t expect = 0;             // that block's number, when `inRun`
    bool inRun = false;
  };

  MszipPool(int threads, int level, int memLevel);
  MszipBlock& Slot(size_t number) { return m_slots[number % m_slots.size()]; }
  void StartThreads();
  void Serve(Worker* worker);
  MszipBlock* TakeFor(Worker* worker);
  std::condition_variable* WaiterFor(const MszipBlock& block, size_t number);

  const int m_wanted;  // threads
  const int m_level;
  const int m_memLevel;
  bool m_started = false;               // StartThreads has run
  std::unique_ptr<MszipEncoder> m_own;  // the caller's
  std::vector<MszipBlock> m_slots;      // a ring: block number n in slot n % size
  size_t m_maxBlockBytes = 0;
  size_t m_inFolder = 0;  // blocks handed in of the open folder
  size_t m_released = 0;  // blocks given back, ever

  std::mutex m_mu;
  std::condition_variable m_runHanded;  // a run's first block was handed in
  std::condition_variable m_compressed;
  // Guarded by m_mu (with each block's `done` and each worker's run):
  size_t m_handedIn = 0;           // blocks handed in, ever (written by the caller only)
  std::deque<size_t> m_runStarts;  // the first blocks of runs no thread has taken yet
  bool m_stopping = false;

  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<std::thread> m_threads;
};

// The number of cores this process may run on (its CPU affinity), at least 1.
int UsableCores();

}  // namespace harrowd
