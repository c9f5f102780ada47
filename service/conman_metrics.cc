/*
 * Registers one process-wide set of metric instruments and turns enum values, event types and
 * update outcomes into counts on them. The constructor creates every labelled series up front, so
 * counting later only follows an array slot or a reference and looks nothing up by name. The event
 * log counts a record here only after its store has taken it.
 */
#include "service/conman_metrics.h"

#include "platform/eventlog_record.h"

namespace {

// Indexed by RequestKind, so the order must match the enum: kJoin is 6 and picks "join". A name
// too many fails to compile, but one too few leaves a null pointer at the end.
constexpr std::array<const char*, static_cast<size_t>(RequestKind::kCount)> kRequestNames = {
    "lookup_self", "find_anchor", "list_anchors", "list_names", "get_facts",
    "list_clids",  "join",        "leave",        "change_address", "set_anchor"};
constexpr std::array<const char*, static_cast<size_t>(DropReason::kCount)> kDropNames = {
    "too_big", "malformed", "not_for_this_node", "fault_injected", "queue_full"};

// An update takes a few milliseconds on a quiet network and up to the receive time-outs of
// anchors that do not answer.
const std::vector<double> kUpdateBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                           0.25,  0.5,    1,     2.5,  5,     10,   30};

// Help text belongs to the metric name, so series that differ only in a label share one constant.
constexpr char kRequestsHelp[] = "Requests this node answered, by type.";
constexpr char kDropsHelp[] = "Datagrams the receive thread dropped, by reason.";
constexpr char kEventsHelp[] = "Events written to the event log, by severity.";

}  // namespace

// The references bind to instruments inside `set`, which must therefore stay declared before them:
// members are initialised in declaration order.
DConmanMetrics::DConmanMetrics()
    : members(set.AddGauge("trevel_cloud_members", "Nodes in the cloud's directory as the engine holds it.")),
      anchors(set.AddGauge("trevel_cloud_anchors", "Anchors in the cloud's directory as the engine holds it.")),
      quorum(set.AddGauge("trevel_cloud_quorum", "1 while the engine reports quorum, else 0.")),
      instance(set.AddGauge("trevel_directory_instance", "The instance of this node's directory.")),
      updatesCommitted(set.AddCounter("trevel_directory_updates_committed_total",
                                      "Directory updates this node coordinated that were committed.")),
      updatesAborted(set.AddCounter("trevel_directory_updates_aborted_total",
                                    "Directory updates this node coordinated that ended without a commit.")),
      updateSeconds(set.AddHistogram("trevel_directory_update_duration_seconds",
                                     "Time from the start of an update this node coordinated to its end.",
                                     kUpdateBounds)),
      requests(),
      drops(),
      eventsError(set.AddCounter("trevel_events_written_total", kEventsHelp, {{"severity", "error"}})),
      eventsWarning(set.AddCounter("trevel_events_written_total", kEventsHelp, {{"severity", "warning"}})),
      eventsInformation(set.AddCounter("trevel_events_written_total", kEventsHelp, {{"severity", "information"}})) {
  // Until this loop runs the slots are null, and CountRequest follows them unchecked.
  for (size_t i = 0; i < requests.size(); ++i) {
    requests[i] = &set.AddCounter("trevel_requests_answered_total", kRequestsHelp, {{"type", kRequestNames[i]}});
  }
  for (size_t i = 0; i < drops.size(); ++i) {
    drops[i] = &set.AddCounter("trevel_datagrams_dropped_total", kDropsHelp, {{"reason", kDropNames[i]}});
  }
}

void DConmanMetrics::CountEvent(uint16_t eventType) {
  switch (eventType) {
    case platform::kEventTypeError: return eventsError.Add();
    case platform::kEventTypeWarning: return eventsWarning.Add();
    // Every type other than error and warning lands here, not just information.
    default: return eventsInformation.Add();
  }
}

// Aborted updates are timed too: (false, 0.03) adds one to updatesAborted and is observed in the
// same histogram as commits, first falling under the 0.05 bound.
void DConmanMetrics::CountUpdate(bool committed, double seconds) {
  (committed ? updatesCommitted : updatesAborted).Add();
  updateSeconds.Observe(seconds);
}

DConmanMetrics& ConmanMetrics() {
  // Concurrent first callers wait for one construction. The first call must come after this file's
  // static initialisation, which fills kUpdateBounds.
  static DConmanMetrics metrics;
  return metrics;
}
