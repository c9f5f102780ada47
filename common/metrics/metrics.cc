#include "common/metrics/metrics.h"

#include <algorithm>
#include <cmath>

#include "platform/assert.h"

namespace metrics {

Histogram::Histogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)),
      m_buckets(std::make_unique<std::atomic<uint64_t>[]>(m_bounds.size() + 1)) {
  for (size_t i = 0; i < m_bounds.size(); ++i) {
    TREVEL_ASSERT_F(std::isfinite(m_bounds[i]) && (i == 0 || m_bounds[i - 1] < m_bounds[i]),
                    "bound %zu is %g", i, m_bounds[i]);
  }
}

void Histogram::Observe(double value) {
  // The first bound at or above the value; past the last one, the +Inf bucket.
  const size_t at = static_cast<size_t>(std::lower_bound(m_bounds.begin(), m_bounds.end(), value) -
                                        m_bounds.begin());
  m_buckets[at].fetch_add(1, std::memory_order_relaxed);
  m_sum.fetch_add(value, std::memory_order_relaxed);
}

HistogramSample Histogram::Snapshot() const {
  HistogramSample sample;
  sample.bounds = m_bounds;
  sample.sum = m_sum.load(std::memory_order_relaxed);
  uint64_t running = 0;
  for (size_t i = 0; i <= m_bounds.size(); ++i) {
    running += m_buckets[i].load(std::memory_order_relaxed);
    sample.cumulative.push_back(running);
  }
  return sample;
}

MetricSet::Series& MetricSet::AddSeries(const std::string& name, const std::string& help,
                                        MetricType type, std::vector<Label> labels) {
  TREVEL_ASSERT_F(ValidMetricName(name), "metric name '%s'", name.c_str());
  for (const Label& label : labels) {
    TREVEL_ASSERT_F(ValidLabelName(label.name), "%s: label name '%s'", name.c_str(), label.name.c_str());
  }
  auto family = std::find_if(m_families.begin(), m_families.end(),
                             [&name](const Entry& entry) { return entry.name == name; });
  if (family == m_families.end()) {
    m_families.push_back(Entry{name, help, type, {}});
    family = m_families.end() - 1;
  }
  TREVEL_ASSERT_F(family->type == type, "%s registered with two types", name.c_str());
  family->series.push_back(Series{std::move(labels), nullptr, nullptr, nullptr});
  return family->series.back();
}

Counter& MetricSet::AddCounter(const std::string& name, const std::string& help, std::vector<Label> labels) {
  Series& series = AddSeries(name, help, MetricType::kCounter, std::move(labels));
  series.counter = std::make_unique<Counter>();
  return *series.counter;
}

Gauge& MetricSet::AddGauge(const std::string& name, const std::string& help, std::vector<Label> labels) {
  Series& series = AddSeries(name, help, MetricType::kGauge, std::move(labels));
  series.gauge = std::make_unique<Gauge>();
  return *series.gauge;
}

Histogram& MetricSet::AddHistogram(const std::string& name, const std::string& help,
                                   std::vector<double> bounds, std::vector<Label> labels) {
  Series& series = AddSeries(name, help, MetricType::kHistogram, std::move(labels));
  series.histogram = std::make_unique<Histogram>(std::move(bounds));
  return *series.histogram;
}

std::vector<Family> MetricSet::Snapshot() const {
  std::vector<Family> families;
  for (const Entry& entry : m_families) {
    Family family{entry.name, entry.help, entry.type, {}, {}};
    for (const Series& series : entry.series) {
      if (series.histogram) {
        HistogramSample sample = series.histogram->Snapshot();
        sample.labels = series.labels;
        family.histograms.push_back(std::move(sample));
      } else {
        const double value = series.counter ? static_cast<double>(series.counter->Value())
                                            : static_cast<double>(series.gauge->Value());
        family.scalars.push_back(ScalarSample{series.labels, value});
      }
    }
    families.push_back(std::move(family));
  }
  return families;
}

std::string MetricSet::Text() const { return FormatFamilies(Snapshot()); }

}  // namespace metrics
