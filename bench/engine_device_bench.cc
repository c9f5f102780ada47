// The engine device under load, against a real stand-in engine in a machine root of its own:
// the round trip of one JNodeState (median and 99th percentile), and 10,000 requests in flight
// at once from 8 threads on the one connection, every one of which must complete.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_root.h"
#include "common/regkey.h"
#include "platform/device.h"
#include "platform/host.h"
#include "service/status.h"
#include "wire/engine_node_record.h"
#include "wire/vortan_packet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// vortand in a temporary machine root, configured and run by this process, up to J1 with two
// nodes in its copy; stopped and removed at exit.
class BenchEngine {
 public:
  BenchEngine() {
    if (!m_root.Ok() || !Configure()) return;
    char path[] = VORTAND_BIN;
    char* argv[] = {path, nullptr};
    if (posix_spawn(&m_pid, VORTAND_BIN, nullptr, nullptr, argv, environ) != 0) return;
    m_ok = Connect() && Start();
  }
  ~BenchEngine() {
    m_device.reset();
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Ok() const { return m_ok; }
  platform::Device& Device() { return *m_device; }

 private:
  // The heartbeat stays on the loopback interface; an engine that could not be told so is not
  // started, since it would send its heartbeats on the host's own network.
  bool Configure() {
    CLRegKey params("VortanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    return params.WriteString("HeartbeatInterface", "127.0.0.1") &&
           params.WriteDword("HeartbeatPort", 40000 + static_cast<uint32_t>(getpid() % 20000));
  }
  bool Connect() {
    for (int tries = 0; tries < 500; ++tries) {
      if (platform::Device::Open("\\\\.\\Vortan.VXD", &m_device) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ClStatus Send(uint32_t code, std::span<const std::byte> data) {
    std::vector<std::byte> packet;
    const ClStatus built = BuildEnginePacket(code, data, false, {}, &packet);
    if (!built.IsSuccess()) return built;
    return ClStatus::FromCode(m_device->Control(0xFFFE2014, packet));
  }
  bool Start() {
    uint32_t three = 3;
    if (m_device->Control(0xFFFE2008, std::as_writable_bytes(std::span(&three, 1))) != 0) return false;
    std::array<std::byte, kEngineNodeRecordSize> record;
    for (int member = 0; member < 2; ++member) {
      DNodeFacts facts;
      facts.SetNodeName(member == 0 ? "BENCHA" : "BENCHB");
      facts.SetAnchor(true);
      facts.SetClid(DClid::FromValue(static_cast<uint32_t>(member)));
      facts.SetPermaClid(DPermaClid::FromValue(0x1000 + static_cast<uint64_t>(member)));
      facts.SetNetAddr(DNetAddr::Inet(6, Ipv4Bytes{127, 0, 0, 1}, 7317));
      facts.SetVotes(1);
      EncodeEngineNodeRecord(facts, record);
      if (member == 0 && !Send(J_START, record).IsSuccess()) return false;
      if (!Send(J_NODEDIR_ADD, record).IsSuccess()) return false;
    }
    const uint32_t mode = 0;
    return Send(J_RUN, std::as_bytes(std::span(&mode, 1))).IsSuccess();
  }

  BenchMachineRoot m_root;
  pid_t m_pid = -1;
  std::unique_ptr<platform::Device> m_device;
  bool m_ok = false;
};

BenchEngine& Engine() {
  static BenchEngine engine;
  return engine;
}

// A JNodeState packet for the node that runs the engine (answered 0).
std::vector<std::byte> NodeStatePacket() {
  const std::array<uint32_t, 5> data = {0, 0, 0, 0, 0};
  std::vector<std::byte> packet;
  // Twenty bytes of data without an out area always make a packet.
  IgnoreStatus(BuildEnginePacket(J_NODE_STATE, std::as_bytes(std::span(data)), false, {}, &packet));
  return packet;
}

double Percentile(std::vector<double>& samples, double fraction) {
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

void BM_JNodeStateRoundTrip(benchmark::State& state) {
  if (!Engine().Ok()) {
    state.SkipWithError("the stand-in engine did not start");
    return;
  }
  std::vector<std::byte> packet = NodeStatePacket();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  uint32_t failures = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    failures += Engine().Device().Control(0xFFFE2014, packet) != CLSTATUS_SUCCESS.Code();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["median_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_JNodeStateRoundTrip)->UseRealTime();

// Every thread starts all its requests before it waits for any, so that the whole batch is in
// flight on the connection at once.
void BM_InFlightBatch(benchmark::State& state) {
  if (!Engine().Ok()) {
    state.SkipWithError("the stand-in engine did not start");
    return;
  }
  constexpr int kThreads = 8;
  const int total = static_cast<int>(state.range(0));
  const std::vector<std::byte> packet = NodeStatePacket();
  uint64_t lost = 0;
  for (auto _ : state) {
    std::array<uint64_t, kThreads> failed{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const int mine = total / kThreads;
        std::vector<std::vector<std::byte>> buffers(mine, packet);
        std::vector<platform::DeviceOperation> ops(mine);
        for (int i = 0; i < mine; ++i) failed[t] += Engine().Device().Start(0xFFFE2014, buffers[i], &ops[i]) != 0;
        for (int i = 0; i < mine; ++i) failed[t] += ops[i].Wait() != CLSTATUS_SUCCESS.Code();
      });
    }
    for (std::thread& t : threads) t.join();
    for (uint64_t f : failed) lost += f;
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_InFlightBatch)->Arg(10'000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
