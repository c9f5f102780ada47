// The node directory store's reads, as the request thread makes them for every GET_FACTS,
// LOOKUP_SELF and list request, on a directory of 63 entries in a machine root of its own: one
// entry by name, a lookup by identifier through the reverse map, a lookup that misses (a walk of
// every entry with the map already up to date) and a walk of the whole directory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_root.h"
#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "node/globals.h"
#include "service/status.h"

namespace {

constexpr int kEntries = DClid::GROUP_SIZE - 1;

DNodeFacts Entry(int member) {
  DNodeFacts facts;
  facts.SetNodeName("NODE" + std::to_string(member));
  facts.SetClid(DClid::FromValue(static_cast<uint32_t>(member)));
  facts.SetPermaClid(DPermaClid::FromValue(0x0000A0C911220001ull + static_cast<uint64_t>(member)));
  facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, static_cast<uint8_t>(member + 1)}, 7317));
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetAnchor(member < 3);
  facts.SetVotes(member < 3 ? 1 : 0);
  return facts;
}

// The machine root exists before the registry is first opened and goes at exit.
class BenchDirectory {
 public:
  BenchDirectory() {
    if (!m_root.Ok()) return;
    UpdateNodeIdentity([](DNodeIdentity* self) { self->facts = Entry(0); });
    for (int member = 0; member < kEntries; ++member) {
      if (WriteEntry(Entry(member), true) != CLSTATUS_SUCCESS) return;
    }
    m_store = std::make_unique<DExtNodeDir>(m_engine);
    DNodeFacts facts;
    m_ok = !m_store->LookupClid(DClid::FromValue(kEntries), &facts);  // maps every entry
  }
  ~BenchDirectory() {
    m_store.reset();
  }
  bool Ok() const { return m_ok; }
  DExtNodeDir& Store() { return *m_store; }

 private:
  BenchMachineRoot m_root;
  DVortanIf m_engine;  // never loaded: reads need no engine
  std::unique_ptr<DExtNodeDir> m_store;
  bool m_ok = false;
};

BenchDirectory& Directory() {
  static BenchDirectory directory;
  return directory;
}

void BM_ReadEntry(benchmark::State& state) {
  if (!Directory().Ok()) return state.SkipWithError("no directory");
  DNodeFacts facts;
  for (auto _ : state) benchmark::DoNotOptimize(Directory().Store().ReadEntry("NODE31", &facts));
}
BENCHMARK(BM_ReadEntry);

void BM_LookupClidMapped(benchmark::State& state) {
  if (!Directory().Ok()) return state.SkipWithError("no directory");
  DNodeFacts facts;
  for (auto _ : state) benchmark::DoNotOptimize(Directory().Store().LookupClid(DClid::FromValue(31), &facts));
}
BENCHMARK(BM_LookupClidMapped);

void BM_LookupClidMiss(benchmark::State& state) {
  if (!Directory().Ok()) return state.SkipWithError("no directory");
  DNodeFacts facts;
  for (auto _ : state) benchmark::DoNotOptimize(Directory().Store().LookupClid(DClid::FromValue(kEntries), &facts));
}
BENCHMARK(BM_LookupClidMiss);

void BM_WalkDirectory(benchmark::State& state) {
  if (!Directory().Ok()) return state.SkipWithError("no directory");
  for (auto _ : state) {
    int count = 0;
    const ClStatus status = Directory().Store().ForEachEntry([&](const DNodeFacts&) { return ++count > 0; });
    if (!status.IsSuccess()) return state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_WalkDirectory);

}  // namespace

BENCHMARK_MAIN();
