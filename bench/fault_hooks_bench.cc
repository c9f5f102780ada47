// What the fault hooks cost each message: the service's receive hooks and transmit plan with no
// test library (the state every real node runs in), and with the test library loaded by its name
// and armed so that the receive path consults the cut wire and the send path the class mask.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/bench_root.h"
#include "cairnd/test_library.h"
#include "messaging/fault_hooks.h"
#include "platform/shared_library.h"

namespace {

const DClid kLocal = DClid::FromValue(1);

DConmanMsg Notice() {
  DConmanMsg message = DConmanMsg::Transmit(256, CMMSG_NODE_ADDED, DClid::FromValue(2), 0);
  message.AppendString(ELEM_CLOUD_NAME, "Sales");
  message.Finish();
  return message;
}

void PerMessage(benchmark::State& state, const DFaultHooks& hooks) {
  DConmanMsg message = Notice();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ServiceReceiveFault(hooks, message, kLocal));
    benchmark::DoNotOptimize(ServiceTransmitPlan(hooks, message));
  }
}

void BM_HooksWithoutLibrary(benchmark::State& state) {
  const DFaultHooks empty;
  PerMessage(state, empty);
}
BENCHMARK(BM_HooksWithoutLibrary);

// The library in a machine root of its own, armed with a cut wire that lets the sender through
// and a transmit fault for another class.
void BM_HooksWithArmedLibrary(benchmark::State& state) {
  const BenchMachineRoot root;
  if (!root.Ok()) return state.SkipWithError("no temporary folder");
  std::ofstream(root.Path() + "/faults.txt")
      << "fault CUT_WIRE 0x6 0 0 0 always\nfault MAIN_XMIT 3 0 0x08 0 always\n";
  platform::SharedLibrary library;
  std::string why;
  if (library.Open(kTestLibraryName, &why) != 0) return state.SkipWithError(why.c_str());
  const auto symbol = [&library](const char* name) { return library.Symbol(name); };
  const auto enable = reinterpret_cast<EnableTclFn>(symbol(kEnableTclName));
  if (enable == nullptr || enable(&ServiceTclInterface()) != 0) {
    return state.SkipWithError("EnableTcl refused");
  }
  DFaultHooks hooks;
  hooks.Fill({reinterpret_cast<InsertFaultFn>(symbol(kInsertFaultName)),
              reinterpret_cast<GetFaultArgFn>(symbol(kGetFaultArgName)),
              reinterpret_cast<SetFaultArgFn>(symbol(kSetFaultArgName)),
              reinterpret_cast<FaultEnabledFn>(symbol(kFaultEnabledName)),
              reinterpret_cast<FaultInsertedFn>(symbol(kFaultInsertedName))});
  PerMessage(state, hooks);
  hooks.Clear();
  reinterpret_cast<DisableTclFn>(symbol(kDisableTclName))();
}
BENCHMARK(BM_HooksWithArmedLibrary);

}  // namespace

BENCHMARK_MAIN();
