// The cost of the metrics to the threads that count, alone and with every core counting the same
// counter, and of one sample of cairnd's whole set as its publisher builds it each second.
#include <benchmark/benchmark.h>

#include <string>

#include "common/metrics/metrics.h"
#include "service/conman_metrics.h"

namespace {

void BM_CounterAdd(benchmark::State& state) {
  static metrics::Counter counter;
  for (auto _ : state) counter.Add();
  benchmark::DoNotOptimize(counter.Value());
}
BENCHMARK(BM_CounterAdd)->ThreadRange(1, 8);

void BM_HistogramObserve(benchmark::State& state) {
  static metrics::Histogram histogram({0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30});
  double value = 0;
  for (auto _ : state) {
    histogram.Observe(value);
    value = value > 40 ? 0 : value + 0.37;
  }
}
BENCHMARK(BM_HistogramObserve)->ThreadRange(1, 8);

void BM_ConmanSetText(benchmark::State& state) {
  const DConmanMetrics& metrics = ConmanMetrics();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = metrics.set.Text();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConmanSetText);

}  // namespace

BENCHMARK_MAIN();
