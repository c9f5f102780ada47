#include "cloud/synch_source.h"

#include "client/cmclient.h"
#include "client/node_client.h"
#include "node/globals.h"
#include "service/status.h"

namespace {

class DClientSyncSource final : public DSyncSource {
 public:
  DClientSyncSource() : m_self(NodeIdentity()), m_client(m_self.facts.Clid(), m_self.cloudId) {
    ConfineToNodeInterface(&m_client);
  }

  ClStatus ListDirectory(DAnchorDirectory* out) override;
  ClStatus GetFacts(std::string_view name, DNodeFacts* out) override;

 private:
  const DNodeIdentity m_self;  // whom the run speaks for, from its start to its end
  DConmanClient m_client;
  DNetAddr m_anchor;  // the anchor of the last listing
};

// A new anchor every time: the one of the last pass may be the reason the pass failed.
ClStatus DClientSyncSource::ListDirectory(DAnchorDirectory* out) {
  *out = DAnchorDirectory();
  m_anchor = DNetAddr();
  ClStatus status = m_client.StartError();
  if (status == CLSTATUS_SUCCESS) {
    status = m_client.FindAnchor(m_self.cloudName.Text(), &out->anchor, &m_anchor);
  }
  if (status != CLSTATUS_SUCCESS) return status;
  return m_client.ListNames(m_self.cloudName.Text(), &out->names, &out->instance, &m_anchor);
}

ClStatus DClientSyncSource::GetFacts(std::string_view name, DNodeFacts* out) {
  return m_client.GetFactsByName(m_self.cloudName.Text(), name, out, &m_anchor);
}

}  // namespace

std::unique_ptr<DSyncSource> MakeClientSyncSource() { return std::make_unique<DClientSyncSource>(); }
