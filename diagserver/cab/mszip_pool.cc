#include "diagserver/cab/mszip_pool.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "diagserver/cab/cab_format.h"

namespace harrowd {
namespace {

// What ends every block: an empty final deflate block of the fixed codes, after the flush that
// brought the block's data to a byte boundary.
constexpr uint8_t kFinalEmptyBlock[2] = {0x03, 0x00};
// Room beyond zlib's bound for the flush's empty stored block and the final block.
constexpr size_t kFlushBytes = 8 + sizeof kFinalEmptyBlock;

// zlib's match search at the default level, chosen on the README's text and trace corpora for
// speed at the same size (see its "Speed"): lazy matching up to 32 bytes, a quarter of the chain
// once a match of 4 is in hand, no early stop below the longest match, and a chain of 28 (zlib's
// own level 5 takes 8, 16, 32 and 32).
struct Search {
  int goodLength;
  int maxLazy;
  int niceLength;
  int maxChain;
};
constexpr Search kDefaultLevelSearch = {4, 32, 258, 28};

}  // namespace

// One deflate state. A run's first block resets it and sets the block before it as the
// dictionary, the history MSZIP readers give it from the folder's earlier output; the run's
// later blocks go on in the same state, whose window holds the same history. Each block is
// flushed to a byte boundary and ended with an empty final block, so that it is a whole deflate
// stream as readers inflate it.
class MszipEncoder {
 public:
  MszipEncoder() = default;
  ~MszipEncoder() {
    if (m_ready) deflateEnd(&m_stream);
  }
  MszipEncoder(const MszipEncoder&) = delete;
  MszipEncoder& operator=(const MszipEncoder&) = delete;

  CabStatus Init(int level, int memLevel) {
    if (level < 1 || level > 9 || memLevel < 1 || memLevel > 9) {
      return {CabError::kBadCompressType, EINVAL};
    }
    constexpr int kRawDeflateWindowBits = -15;
    if (deflateInit2(&m_stream, level, Z_DEFLATED, kRawDeflateWindowBits, memLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return {CabError::kAllocFail, ENOMEM};
    }
    m_level = level;
    m_ready = true;
    return {};
  }

  size_t MaxBlockBytes() {
    return sizeof cab::kMszipSignature + deflateBound(&m_stream, cab::kMaxBlockInput) + kFlushBytes;
  }

  void Encode(MszipBlock* block) {
    block->status = {CabError::kCompress, 0};
    block->size = 0;
    if (block->startsRun) m_broken = !Start(block->history);
    if (m_broken) return;
    uint8_t* out = block->output.data();
    std::memcpy(out, cab::kMszipSignature, sizeof cab::kMszipSignature);
    m_stream.next_in = block->input.data();
    m_stream.avail_in = static_cast<uInt>(block->inputSize);
    m_stream.next_out = out + sizeof cab::kMszipSignature;
    m_stream.avail_out = static_cast<uInt>(block->output.size() - sizeof cab::kMszipSignature -
                                           sizeof kFinalEmptyBlock);
    // A flush that fills the output may have more to give: then the block does not fit.
    if (deflate(&m_stream, Z_SYNC_FLUSH) != Z_OK || m_stream.avail_in != 0 ||
        m_stream.avail_out == 0) {
      m_broken = true;
      return;
    }
    out = block->output.data() + (block->output.size() - sizeof kFinalEmptyBlock) -
          m_stream.avail_out;
    std::memcpy(out, kFinalEmptyBlock, sizeof kFinalEmptyBlock);
    block->size = static_cast<size_t>(out + sizeof kFinalEmptyBlock - block->output.data());
    block->status = {};
  }

 private:
  bool Start(std::span<const uint8_t> history) {
    if (deflateReset(&m_stream) != Z_OK) return false;
    const Search& s = kDefaultLevelSearch;
    if (m_level == kDefaultCabLevel &&
        deflateTune(&m_stream, s.goodLength, s.maxLazy, s.niceLength, s.maxChain) != Z_OK) {
      return false;
    }
    return history.empty() || deflateSetDictionary(&m_stream, history.data(),
                                                   static_cast<uInt>(history.size())) == Z_OK;
  }

  z_stream m_stream{};
  int m_level = 0;
  bool m_ready = false;
  bool m_broken = true;  // until a run starts, and after a failure until the next one
};

MszipPool::MszipPool(int threads, int level, int memLevel)
    : m_wanted(threads), m_level(level), m_memLevel(memLevel) {}

CabStatus MszipPool::Make(int threads, int level, int memLevel, std::unique_ptr<MszipPool>* pool) {
  if (threads < 1) return {CabError::kCabFile, EINVAL};
  std::unique_ptr<MszipPool> made(new MszipPool(threads, level, memLevel));
  made->m_own = std::make_unique<MszipEncoder>();
  const CabStatus status = made->m_own->Init(level, memLevel);
  if (!status.ok()) return status;
  made->m_maxBlockBytes = made->m_own->MaxBlockBytes();
  const size_t inFlight = threads == 1 ? 1 : kBlocksPerThread * static_cast<size_t>(threads);
  made->m_slots.resize(inFlight + 1);
  *pool = std::move(made);
  return {};
}

void MszipPool::StartThreads() {
  m_started = true;
  for (int i = 0; i < m_wanted; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->encoder = std::make_unique<MszipEncoder>();
    if (!worker->encoder->Init(m_level, m_memLevel).ok()) return;
    try {
      m_threads.emplace_back([this, w = worker.get()] { Serve(w); });
    } catch (const std::system_error&) {
      return;
    }
    m_workers.push_back(std::move(worker));
  }
}

// The threads end once the blocks they compress are done; blocks still queued are dropped.
MszipPool::~MszipPool() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_stopping = true;
  }
  m_runHanded.notify_all();
  for (const std::unique_ptr<Worker>& worker : m_workers) worker->next.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

MszipBlock& MszipPool::Next() {
  MszipBlock& block = Slot(m_handedIn);
  if (block.input.empty()) {
    block.input.resize(cab::kMaxBlockInput);
    block.output.resize(m_maxBlockBytes);
  }
  return block;
}

void MszipPool::Hand(size_t size, bool folderStart, bool folderEnd) {
  const size_t number = m_handedIn;
  MszipBlock& block = Slot(number);
  if (folderStart) m_inFolder = 0;
  block.inputSize = size;
  block.history = folderStart ? std::span<const uint8_t>() : Slot(number - 1).input;
  block.startsRun = m_inFolder % kRunBlocks == 0;
  block.endsRun = folderEnd || m_inFolder % kRunBlocks == kRunBlocks - 1;
  ++m_inFolder;
  // Threads start with a run, since the caller's deflate state holds the one before.
  if (!m_started && m_wanted > 1 && number >= kBlocksBeforeThreads && block.startsRun) {
    StartThreads();
  }
  if (m_threads.empty()) {
    m_own->Encode(&block);
    block.done = true;
    ++m_handedIn;
    return;
  }
  std::condition_variable* waiter = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_handedIn;
    if (block.startsRun) m_runStarts.push_back(number);
    waiter = WaiterFor(block, number);
  }
  if (waiter != nullptr) waiter->notify_one();
}

// Who waits for a block handed in: any idle thread for a run's first block, the thread that has
// the run for a later one (none while it is busy).
// REQUIRES: m_mu held.
std::condition_variable* MszipPool::WaiterFor(const MszipBlock& block, size_t number) {
  if (block.startsRun) return &m_runHanded;
  for (const std::unique_ptr<Worker>& worker : m_workers) {
    if (worker->inRun && worker->expect == number) return &worker->next;
  }
  return nullptr;
}

const MszipBlock& MszipPool::Oldest() {
  MszipBlock& block = Slot(m_released);
  std::unique_lock<std::mutex> lock(m_mu);
  m_compressed.wait(lock, [&] { return block.done; });
  return block;
}

bool MszipPool::OldestDone() {
  std::lock_guard<std::mutex> lock(m_mu);
  return Slot(m_released).done;
}

void MszipPool::Release() {
  std::lock_guard<std::mutex> lock(m_mu);
  Slot(m_released).done = false;
  ++m_released;
}

// The next block for `worker`: its run's next one once handed in, or, between runs, the first
// block of the oldest run no thread has taken. A slot is not filled again before the caller has
// released its block and the block after it, so a block and its history stay as they were
// handed in until it is done.
// REQUIRES: m_mu held.
MszipBlock* MszipPool::TakeFor(Worker* worker) {
  size_t number = worker->expect;
  if (worker->inRun) {
    if (number >= m_handedIn) return nullptr;
  } else {
    if (m_runStarts.empty()) return nullptr;
    number = m_runStarts.front();
    m_runStarts.pop_front();
  }
  MszipBlock& block = Slot(number);
  worker->inRun = !block.endsRun;
  worker->expect = number + 1;
  return &block;
}

void MszipPool::Serve(Worker* worker) {
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    MszipBlock* block = nullptr;
    std::condition_variable& handed = worker->inRun ? worker->next : m_runHanded;
    handed.wait(lock, [&] { return m_stopping || (block = TakeFor(worker)) != nullptr; });
    if (m_stopping) return;
    lock.unlock();
    worker->encoder->Encode(block);
    lock.lock();
    block->done = true;
    m_compressed.notify_one();
  }
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace harrowd
