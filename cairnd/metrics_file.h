// DConmanMetricsFile: cairnd's file for node_exporter's textfile collector, trevel_cairnd.prom in
// the folder the node's registry names. Before each sample the cloud's gauges are read: members,
// anchors and quorum from the engine, the instance from the directory store; the counters are
// those the threads keep (service/conman_metrics.h). The file is kept while the object lives.
// Owned by the service body's thread; the samples run on the publisher's own thread, through the
// engine interface and the store, both safe for concurrent use.
#pragma once

#include <string>

#include "common/metrics/publisher.h"

class DExtNodeDir;
class DVortanIf;

class DConmanMetricsFile {
 public:
  static constexpr char kFileName[] = "trevel_cairnd.prom";

  // Reads the folder setting and starts the publisher; borrows both for the object's lifetime.
  DConmanMetricsFile(DVortanIf& engine, DExtNodeDir& directory);
  DConmanMetricsFile(const DConmanMetricsFile&) = delete;
  DConmanMetricsFile& operator=(const DConmanMetricsFile&) = delete;

 private:
  std::string Render();
  void SampleCloud();

  DVortanIf& m_engine;
  DExtNodeDir& m_directory;
  metrics::TextfilePublisher m_publisher;
};
