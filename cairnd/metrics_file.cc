#include "cairnd/metrics_file.h"

#include <array>
#include <span>

#include "cloud/xnodedir.h"
#include "common/metrics/textfile.h"
#include "engine/vortanif.h"
#include "service/conman_metrics.h"
#include "service/status.h"

namespace {

// Room for one more than a cloud holds, so that a full list needs no second request.
using ClidRoom = std::array<DClid, DClid::GROUP_SIZE + 1>;

}  // namespace

DConmanMetricsFile::DConmanMetricsFile(DVortanIf& engine, DExtNodeDir& directory)
    : m_engine(engine),
      m_directory(directory),
      m_publisher(metrics::ReadTextfileDirectory(), kFileName, [this] { return Render(); }) {
  m_publisher.Start();
}

std::string DConmanMetricsFile::Render() {
  SampleCloud();
  return ConmanMetrics().set.Text();
}

// A list the engine cannot give leaves its gauge at the last count; quorum is held only while the
// engine says so.
void DConmanMetricsFile::SampleCloud() {
  DConmanMetrics& metrics = ConmanMetrics();
  metrics.quorum.Set(m_engine.JQuorumState() == CLSTATUS_SUCCESS ? 1 : 0);
  ClidRoom clids;
  uint32_t count = 0;
  if (m_engine.JNodeDirListClids(DClid::Null(), clids, &count) == CLSTATUS_SUCCESS) {
    metrics.members.Set(count);
  }
  if (m_engine.JNodeDirListAnchorNodes(DClid::Null(), clids, &count) == CLSTATUS_SUCCESS) {
    metrics.anchors.Set(count);
  }
  metrics.instance.Set(m_directory.CurrentInstance());
}
