// The work queue's cost per item: ready items through the first-in-first-out list, and delayed
// items through the ordered insertion (a linear walk) and the promotion when they fall due.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "service/wqueue.h"

namespace {

class NopItem final : public DWorkItem {
 public:
  void Run() override {}
};

// Items handed to the queue and taken back each round, so that only the queue is measured.
std::vector<std::unique_ptr<DWorkItem>> MakePool(int64_t count) {
  std::vector<std::unique_ptr<DWorkItem>> pool;
  for (int64_t i = 0; i < count; ++i) pool.push_back(std::make_unique<NopItem>());
  return pool;
}

void BM_ReadyEnqueueDequeue(benchmark::State& state) {
  DWorkQueue queue([] { return uint32_t{1000}; });
  std::vector<std::unique_ptr<DWorkItem>> pool = MakePool(state.range(0));
  for (auto _ : state) {
    for (auto& item : pool) queue.Enqueue(std::move(item));
    for (auto& item : pool) item = queue.Dequeue();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadyEnqueueDequeue)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

// Delays in a scrambled order (a fixed multiplicative walk), so insertions land all over the list.
void BM_DelayedEnqueueDequeue(benchmark::State& state) {
  uint32_t now = 1000;
  DWorkQueue queue([&now] { return now; });
  const int64_t count = state.range(0);
  std::vector<std::unique_ptr<DWorkItem>> pool = MakePool(count);
  std::vector<uint32_t> delays;
  for (int64_t i = 0; i < count; ++i) delays.push_back(static_cast<uint32_t>(i * 7919 % 10007));
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) queue.EnqueueDelayed(std::move(pool[i]), delays[i]);
    now += 10007;
    for (auto& item : pool) item = queue.Dequeue();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DelayedEnqueueDequeue)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
