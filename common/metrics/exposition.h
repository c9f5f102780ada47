// The Prometheus text exposition format (version 0.0.4): families of samples written out with
// their HELP and TYPE lines, label values and help texts escaped, histograms as cumulative
// buckets ending at +Inf with their _sum and _count. Pure functions on plain values; the live
// instruments that produce them are in common/metrics/metrics.h.
// Safe for concurrent use: pure functions and value types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

enum class MetricType { kCounter, kGauge, kHistogram };

struct Label {
  std::string name;
  std::string value;
};

// One counter or gauge series.
struct ScalarSample {
  std::vector<Label> labels;
  double value = 0;
};

// One histogram series. `cumulative[i]` counts the observations at or below `bounds[i]`; the last
// entry of `cumulative`, one past the bounds, is the +Inf bucket and so the series' count.
struct HistogramSample {
  std::vector<Label> labels;
  std::vector<double> bounds;
  std::vector<uint64_t> cumulative;
  double sum = 0;
};

// A metric family: a name, its help and type, and its series (scalars for counters and gauges,
// histograms for histograms).
struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<ScalarSample> scalars;
  std::vector<HistogramSample> histograms;
};

// Whether `name` is a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or label name
// ([a-zA-Z_][a-zA-Z0-9_]*, not starting with "__", which is reserved).
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

// A HELP text with backslash and line feed escaped; a label value with the double quote too.
std::string EscapeHelp(std::string_view text);
std::string EscapeLabelValue(std::string_view text);

// A sample value: integers without a fraction, other values in the shortest form that reads back
// the same, and +Inf, -Inf and NaN by those names.
std::string FormatValue(double value);

// The families in the order given, each with its HELP and TYPE lines, ended by a line feed.
// REQUIRES: valid names (as above); each histogram's cumulative has one entry more than its
// bounds.
std::string FormatFamilies(std::span<const Family> families);

}  // namespace metrics
