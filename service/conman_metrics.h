// The configuration manager's metrics: the instruments that the threads count on where the
// counted things happen (requests answered, datagrams dropped, events written, the updates this
// node coordinated), and the gauges of the cloud as this node sees it, which the publisher sets
// from the engine and the directory store just before each sample. cairnd writes them to the
// textfile collector's folder as trevel_cairnd.prom (common/metrics/publisher.h).
// Safe for concurrent use: the set is built on first use, and every instrument is atomic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/metrics/metrics.h"

enum class RequestKind : size_t {
  kLookupSelf,
  kFindAnchor,
  kListAnchors,
  kListNames,
  kGetFacts,
  kListClids,
  kJoin,
  kLeave,
  kChangeAddress,
  kSetAnchor,
  kCount,
};

enum class DropReason : size_t {
  kTooBig,          // longer than the receive buffer
  kMalformed,       // failed validation
  kNotForThisNode,  // another version, cloud or protocol, or the node's own multicast
  kFaultInjected,   // a test's fault hook dropped it
  kQueueFull,       // the request queue was at its limit
  kCount,
};

struct DConmanMetrics {
  DConmanMetrics();

  metrics::MetricSet set;
  metrics::Gauge& members;
  metrics::Gauge& anchors;
  metrics::Gauge& quorum;
  metrics::Gauge& instance;
  metrics::Counter& updatesCommitted;
  metrics::Counter& updatesAborted;
  metrics::Histogram& updateSeconds;
  std::array<metrics::Counter*, static_cast<size_t>(RequestKind::kCount)> requests;
  std::array<metrics::Counter*, static_cast<size_t>(DropReason::kCount)> drops;
  // By the event type's severity: error, warning, information.
  metrics::Counter& eventsError;
  metrics::Counter& eventsWarning;
  metrics::Counter& eventsInformation;

  void CountRequest(RequestKind kind) { requests[static_cast<size_t>(kind)]->Add(); }
  void CountDrop(DropReason reason) { drops[static_cast<size_t>(reason)]->Add(); }
  // One event record of `eventType` (platform/eventlog_record.h) written to the store.
  void CountEvent(uint16_t eventType);
  // The end of an update this node coordinated, `seconds` after its work began.
  void CountUpdate(bool committed, double seconds);
};

// The process's set.
DConmanMetrics& ConmanMetrics();
