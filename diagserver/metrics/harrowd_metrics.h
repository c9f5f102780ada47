// The diagnostics server's metrics: its State, one gauge per known value (1 for the one it has),
// and the technical reports it made with their durations; harrowd writes them to the textfile
// collector's folder as trevel_harrowd.prom while it runs.
// Safe for concurrent use: the set is built on first use and every instrument is atomic; a
// HarrowdMetricsFile belongs to the thread that runs the server.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/metrics/metrics.h"
#include "common/metrics/publisher.h"

namespace harrowd {

struct HarrowdMetrics {
  HarrowdMetrics();

  metrics::MetricSet set;
  metrics::Gauge& stateNoError;
  metrics::Gauge& stateReportReady;
  metrics::Counter& reports;
  metrics::Histogram& reportSeconds;

  // The State the server now has; a value it does not know sets no gauge.
  void NoteState(int32_t state);
};

// The process's set.
HarrowdMetrics& Metrics();

// Counts one report and its duration, from construction to destruction, however it ends.
class ReportTimer {
 public:
  ReportTimer() = default;
  ~ReportTimer();
  ReportTimer(const ReportTimer&) = delete;
  ReportTimer& operator=(const ReportTimer&) = delete;

 private:
  const std::chrono::steady_clock::time_point m_begun = std::chrono::steady_clock::now();
};

// The server's file, trevel_harrowd.prom in the folder the node's registry names, kept while
// the object lives.
class HarrowdMetricsFile {
 public:
  static constexpr char kFileName[] = "trevel_harrowd.prom";

  HarrowdMetricsFile();

 private:
  metrics::TextfilePublisher m_publisher;
};

}  // namespace harrowd
