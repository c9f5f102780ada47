#include "diagserver/cab/mszip_pool.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "diagserver/cab/cab_format.h"

namespace harrowd {

// One deflate state, reset for every block. A block is a whole raw deflate stream that ends with
// its final deflate block, as MSZIP readers inflate it, with the block before it set as the
// dictionary: the same history those readers give it from the folder's earlier output.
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
    m_ready = true;
    return {};
  }

  size_t MaxBlockBytes() {
    return sizeof cab::kMszipSignature + deflateBound(&m_stream, cab::kMaxBlockInput);
  }

  void Encode(MszipBlock* block) {
    block->status = {};
    block->size = 0;
    if (deflateReset(&m_stream) != Z_OK ||
        (!block->history.empty() &&
         deflateSetDictionary(&m_stream, block->history.data(),
                              static_cast<uInt>(block->history.size())) != Z_OK)) {
      block->status = {CabError::kCompress, 0};
      return;
    }
    std::memcpy(block->output.data(), cab::kMszipSignature, sizeof cab::kMszipSignature);
    m_stream.next_in = block->input.data();
    m_stream.avail_in = static_cast<uInt>(block->input.size());
    m_stream.next_out = block->output.data() + sizeof cab::kMszipSignature;
    m_stream.avail_out = static_cast<uInt>(block->output.size() - sizeof cab::kMszipSignature);
    if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) {
      block->status = {CabError::kCompress, 0};
      return;
    }
    block->size = block->output.size() - m_stream.avail_out;
  }

 private:
  z_stream m_stream{};
  bool m_ready = false;
};

MszipPool::MszipPool(int threads, int level, int memLevel)
    : m_wanted(threads), m_level(level), m_memLevel(memLevel) {}

CabStatus MszipPool::Make(int threads, int level, int memLevel, std::unique_ptr<MszipPool>* pool) {
  if (threads < 1) return {CabError::kCabFile, EINVAL};
  std::unique_ptr<MszipPool> made(new MszipPool(threads, level, memLevel));
  auto encoder = std::make_unique<MszipEncoder>();
  const CabStatus status = encoder->Init(level, memLevel);
  if (!status.ok()) return status;
  made->m_maxBlockBytes = encoder->MaxBlockBytes();
  made->m_encoders.push_back(std::move(encoder));
  made->m_slots.resize(threads == 1 ? 1 : kBlocksPerThread * static_cast<size_t>(threads));
  for (MszipBlock& slot : made->m_slots) {
    slot.input.reserve(cab::kMaxBlockInput);
    slot.history.reserve(cab::kMaxBlockInput);
    slot.output.resize(made->m_maxBlockBytes);
  }
  *pool = std::move(made);
  return {};
}

void MszipPool::StartThreads() {
  m_started = true;
  for (int i = 0; i < m_wanted; ++i) {
    auto encoder = std::make_unique<MszipEncoder>();
    if (!encoder->Init(m_level, m_memLevel).ok()) return;
    try {
      m_threads.emplace_back([this, e = encoder.get()] { Serve(e); });
    } catch (const std::system_error&) {
      return;
    }
    m_encoders.push_back(std::move(encoder));
  }
}

// The threads end once the blocks they compress are done; blocks still queued are dropped.
MszipPool::~MszipPool() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_stopping = true;
  }
  m_handed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

MszipBlock& MszipPool::Next() { return m_slots[(m_head + m_count) % m_slots.size()]; }

void MszipPool::Hand() {
  MszipBlock& block = Next();
  ++m_count;
  if (!m_started && m_wanted > 1 && m_handedIn >= kBlocksBeforeThreads) StartThreads();
  if (m_threads.empty()) {
    m_encoders.front()->Encode(&block);
    block.done = true;
    ++m_handedIn;
    ++m_taken;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_handedIn;
  }
  m_handed.notify_one();
}

const MszipBlock& MszipPool::Oldest() {
  MszipBlock& block = m_slots[m_head];
  std::unique_lock<std::mutex> lock(m_mu);
  m_compressed.wait(lock, [&] { return block.done; });
  return block;
}

bool MszipPool::OldestDone() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_slots[m_head].done;
}

void MszipPool::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_slots[m_head].done = false;
  }
  m_head = (m_head + 1) % m_slots.size();
  --m_count;
}

// Takes the blocks in the order they were handed in; a block's slot is not handed in again
// before the caller has released it, so the block is this thread's alone until it is done.
void MszipPool::Serve(MszipEncoder* encoder) {
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    m_handed.wait(lock, [&] { return m_stopping || m_taken < m_handedIn; });
    if (m_stopping) return;
    MszipBlock& block = m_slots[m_taken++ % m_slots.size()];
    lock.unlock();
    encoder->Encode(&block);
    lock.lock();
    block.done = true;
    m_compressed.notify_all();
  }
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace harrowd
