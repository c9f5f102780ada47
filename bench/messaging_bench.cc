// The request/reply round trip of the configuration manager's protocol on the loopback interface:
// a client engine asks a node whose receive and request threads serve a directory held in memory.
// FIND_ANCHOR travels as the protocol sends it, by multicast to the node's group (median and
// 99th percentile); a 64-name list shows the cost of a reply that needs a grown buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_root.h"
#include "client/cmclient.h"
#include "messaging/directory_view.h"
#include "messaging/receive.h"
#include "messaging/requests.h"
#include "node/globals.h"
#include "service/status.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Ipv4Bytes kLoopback = {127, 0, 0, 1};
// An administratively scoped group joined on the loopback interface only.
constexpr Ipv4Bytes kBenchGroup = {239, 255, 73, 61};
constexpr char kCloud[] = "Sales";

class MemoryDirectory final : public DDirectoryView {
 public:
  explicit MemoryDirectory(int nodes) {
    for (int member = 0; member < nodes; ++member) {
      DNodeFacts entry;
      entry.SetNodeName("WORKSTATION-" + std::to_string(100 + member));
      entry.SetClid(DClid::FromValue(static_cast<uint32_t>(member)));
      entry.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, static_cast<uint8_t>(member)}, 7317));
      m_entries.push_back(entry);
    }
  }
  ClStatus ReadEntry(std::string_view, DNodeFacts*) override { return CLSTATUS_UNKNOWN_NODE; }
  bool LookupClid(DClid, DNodeFacts*) override { return false; }
  bool IsAnchorAt(DClid, const DNetAddr&) override { return false; }
  ClStatus ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) override {
    for (const DNodeFacts& entry : m_entries) {
      if (!visit(entry)) break;
    }
    return CLSTATUS_SUCCESS;
  }
  uint32_t CurrentInstance() override { return 1; }
  void ApplyUpdateNotice(DConmanMsg&) override {}

 private:
  std::vector<DNodeFacts> m_entries;
};

// An anchor on 127.0.0.1 in a machine root of its own, removed at exit.
class BenchNode {
 public:
  BenchNode() : m_directory(64) {
    if (!m_root.Ok()) return;
    DNodeIdentity self;
    self.cloudName.Set(kCloud);
    self.cloudId = DCloudId(1);
    self.facts.SetClid(DClid::FromValue(1));
    self.facts.SetAnchor(true);
    PublishNodeIdentity(self);
    m_requests = std::make_unique<DRequestThd>(&m_directory);
    m_receive = std::make_unique<DReceiveThd>(DNetAddr::Inet(6, kBenchGroup, 0),
                                              DNetAddr::Inet(6, kLoopback, 0), m_requests.get(),
                                              nullptr);
    m_ok = !m_receive->ServiceAddress().IsNull() && m_requests->Start() && m_receive->Start();
  }
  // The request thread answers on the receive thread's socket: it ends before that socket closes.
  ~BenchNode() {
    if (m_requests) {
      m_requests->Stop();
      m_requests->Kill();
    }
    m_receive.reset();
    m_requests.reset();
  }
  bool Ok() const { return m_ok; }

  DConmanClient Client() const {
    DConmanClient client(DClid::Null(), DCloudId());
    client.SetGroupAddress(DNetAddr::Inet(6, kBenchGroup, m_receive->MulticastAddress().Port()));
    client.SetMulticastInterfaces({DNetAddr::Inet(6, kLoopback, 0)});
    return client;
  }

 private:
  BenchMachineRoot m_root;
  MemoryDirectory m_directory;
  std::unique_ptr<DRequestThd> m_requests;
  std::unique_ptr<DReceiveThd> m_receive;
  bool m_ok = false;
};

BenchNode& Node() {
  static BenchNode node;
  return node;
}

double Percentile(std::vector<double>& samples, double fraction) {
  const size_t at = std::min(samples.size() - 1,
                             static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                   samples.end());
  return samples[at];
}

void ReportLatency(benchmark::State& state, std::vector<double>& micros, double failures) {
  if (micros.empty()) return;
  state.counters["median_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.counters["failures"] = failures;
}

void BM_FindAnchorRoundTrip(benchmark::State& state) {
  if (!Node().Ok()) return state.SkipWithError("no node on the loopback interface");
  DConmanClient client = Node().Client();
  std::vector<double> micros;
  double failures = 0;
  for (auto _ : state) {
    DClid anchor;
    DNetAddr address;
    const Clock::time_point start = Clock::now();
    failures += !client.FindAnchor(kCloud, &anchor, &address).IsSuccess();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportLatency(state, micros, failures);
}
BENCHMARK(BM_FindAnchorRoundTrip)->UseRealTime();

// The first reply is cut at 1024 bytes and names the size it needs; the second holds all 64.
void BM_ListNames64Grown(benchmark::State& state) {
  if (!Node().Ok()) return state.SkipWithError("no node on the loopback interface");
  DConmanClient client = Node().Client();
  DClid anchor;
  DNetAddr address;
  if (!client.FindAnchor(kCloud, &anchor, &address).IsSuccess()) {
    return state.SkipWithError("no anchor");
  }
  std::vector<double> micros;
  double failures = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    uint32_t instance = 0;
    const Clock::time_point start = Clock::now();
    failures +=
        !client.ListNames(kCloud, &names, &instance, &address).IsSuccess() || names.size() != 64;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportLatency(state, micros, failures);
}
BENCHMARK(BM_ListNames64Grown)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
