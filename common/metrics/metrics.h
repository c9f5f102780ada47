// The live instruments of a program's metrics and the set that holds them: counters and gauges
// are single atomics, a histogram an atomic count per bucket and an atomic sum, so that any thread
// may count without a lock, and Snapshot reads them all into families for the text format. A
// program builds its set once, registering every series before its threads start.
// Instruments are safe for concurrent use; MetricSet's registration is thread-compatible
// (callers synchronise) and Snapshot is safe to call while other threads count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/metrics/exposition.h"

namespace metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { m_value.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_value{0};
};

class Gauge {
 public:
  void Set(int64_t value) { m_value.store(value, std::memory_order_relaxed); }
  int64_t Value() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_value{0};
};

class Histogram {
 public:
  // REQUIRES: `bounds` strictly ascending and finite.
  explicit Histogram(std::vector<double> bounds);

  void Observe(double value);
  // The buckets made cumulative. The +Inf bucket is the sum of the others, so that it equals the
  // count even while observations arrive; the sum may then lag by the ones in flight.
  HistogramSample Snapshot() const;

 private:
  const std::vector<double> m_bounds;
  // One per bound, then the one above every bound.
  std::unique_ptr<std::atomic<uint64_t>[]> m_buckets;
  std::atomic<double> m_sum{0};
};

class MetricSet {
 public:
  MetricSet() = default;
  MetricSet(const MetricSet&) = delete;
  MetricSet& operator=(const MetricSet&) = delete;

  // Each call adds one series; a name registered before adds a series to that family, which
  // keeps the help and type of its first registration. The set owns the instrument; the
  // reference stays valid for the set's lifetime.
  // REQUIRES: valid names; a name is registered with one type; no two series of a family with
  // the same labels.
  Counter& AddCounter(const std::string& name, const std::string& help, std::vector<Label> labels = {});
  Gauge& AddGauge(const std::string& name, const std::string& help, std::vector<Label> labels = {});
  Histogram& AddHistogram(const std::string& name, const std::string& help, std::vector<double> bounds,
                          std::vector<Label> labels = {});

  // Every family in the order of its first registration, with the instruments' present values.
  std::vector<Family> Snapshot() const;
  // The snapshot in the text format.
  std::string Text() const;

 private:
  struct Series {
    std::vector<Label> labels;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
  };
  struct Entry {
    std::string name;
    std::string help;
    MetricType type;
    std::vector<Series> series;
  };

  Series& AddSeries(const std::string& name, const std::string& help, MetricType type,
                    std::vector<Label> labels);

  std::vector<Entry> m_families;
};

}  // namespace metrics
