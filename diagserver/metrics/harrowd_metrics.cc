#include "diagserver/metrics/harrowd_metrics.h"

#include <vector>

#include "common/metrics/textfile.h"
#include "diagserver/typelib.h"

namespace harrowd {

namespace {

constexpr char kStateHelp[] = "1 for the State the diagnostics server has, else 0.";

// A report of one node takes a second or two; one of every node waits for each of them, and
// for one that does not answer up to its bound of two minutes.
const std::vector<double> kReportBounds = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

}  // namespace

HarrowdMetrics::HarrowdMetrics()
    : stateNoError(set.AddGauge("trevel_harrowd_state", kStateHelp, {{"state", "NoError"}})),
      stateReportReady(set.AddGauge("trevel_harrowd_state", kStateHelp, {{"state", "ReportReady"}})),
      reports(set.AddCounter("trevel_harrowd_reports_total", "Technical reports the server made.")),
      reportSeconds(set.AddHistogram("trevel_harrowd_report_duration_seconds",
                                     "Time a technical report took, from its start to its end.",
                                     kReportBounds)) {
  NoteState(ASTState_NoError);
}

void HarrowdMetrics::NoteState(int32_t state) {
  stateNoError.Set(state == ASTState_NoError ? 1 : 0);
  stateReportReady.Set(state == ASTState_ReportReady ? 1 : 0);
}

HarrowdMetrics& Metrics() {
  static HarrowdMetrics metrics;
  return metrics;
}

ReportTimer::~ReportTimer() {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_begun;
  HarrowdMetrics& metrics = Metrics();
  metrics.reports.Add();
  metrics.reportSeconds.Observe(took.count());
}

HarrowdMetricsFile::HarrowdMetricsFile()
    : m_publisher(metrics::ReadTextfileDirectory(), kFileName, [] { return Metrics().set.Text(); }) {
  m_publisher.Start();
}

}  // namespace harrowd
