#include "cloud/synch_source.h"

#include "client/cmclient.h"
#include "client/node_client.h"
#include "node/globals.h"
#include "service/status.h"

namespace {

class DClientSyncSource final : public DSyncSource {
 public:
  DClientSyncSource() : m_client(g_localFacts.Clid(), g_cloudId) { ConfineToNodeInterface(&m_client); }

  ClStatus ListDirectory(DAnchorDirectory* out) override;
  ClStatus GetFacts(std::string_view name, DNodeFacts* out) override;

 private:
  DConmanClient m_client;
  DNetAddr m_anchor;  // the anchor of the last listing
};

// A new anchor every time: the one of the last pass may be the reason the pass failed.
ClStatus DClientSyncSource::ListDirectory(DAnchorDirectory* out) {
  *out = DAnchorDirectory();
  m_anchor = DNetAddr();
  ClStatus status = m_client.StartError();
  if (status == CLSTATUS_SUCCESS) status = m_client.FindAnchor(g_cloudName.Text(), &out->anchor, &m_anchor);
  if (status != CLSTATUS_SUCCESS) return status;
  return m_client.ListNames(g_cloudName.Text(), &out->names, &out->instance, &m_anchor);
}

ClStatus DClientSyncSource::GetFacts(std::string_view name, DNodeFacts* out) {
  return m_client.GetFactsByName(g_cloudName.Text(), name, out, &m_anchor);
}

}  // namespace

std::unique_ptr<DSyncSource> MakeClientSyncSource() { return std::make_unique<DClientSyncSource>(); }
