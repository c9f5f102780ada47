#include "common/metrics/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace metrics {
namespace {

// An observation equal to a bound falls in that bound's bucket (le: less than or equal).
TEST(Histogram, ObservationsFallInTheirBuckets) {
  Histogram histogram({0.1, 1, 10});
  for (double value : {0.0, 0.1, 0.10001, 1.0, 9.99, 10.0, 11.0, 1e9}) histogram.Observe(value);
  const HistogramSample sample = histogram.Snapshot();
  EXPECT_EQ(sample.cumulative, (std::vector<uint64_t>{2, 4, 6, 8}));
  EXPECT_DOUBLE_EQ(sample.sum, 0.0 + 0.1 + 0.10001 + 1 + 9.99 + 10 + 11 + 1e9);
}

// Counts from many threads at once are all kept, in the families of their first registration.
TEST(MetricSet, CountsFromManyThreads) {
  MetricSet set;
  Counter& a = set.AddCounter("x_total", "X.", {{"k", "a"}});
  Gauge& g = set.AddGauge("y", "Y.");
  Counter& b = set.AddCounter("x_total", "ignored", {{"k", "b"}});
  Histogram& h = set.AddHistogram("z_seconds", "Z.", {1});
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        a.Add();
        b.Add(2);
        h.Observe(0.5);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  g.Set(-7);
  EXPECT_EQ(set.Text(),
            "# HELP x_total X.\n# TYPE x_total counter\nx_total{k=\"a\"} 80000\nx_total{k=\"b\"} 160000\n"
            "# HELP y Y.\n# TYPE y gauge\ny -7\n"
            "# HELP z_seconds Z.\n# TYPE z_seconds histogram\nz_seconds_bucket{le=\"1\"} 80000\n"
            "z_seconds_bucket{le=\"+Inf\"} 80000\nz_seconds_sum 40000\nz_seconds_count 80000\n");
}

}  // namespace
}  // namespace metrics
