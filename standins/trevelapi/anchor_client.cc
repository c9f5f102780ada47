/*
 * Gives callers a throwaway client for the anchors and result codes for its statuses.
 */
#include "standins/trevelapi/anchor_client.h"

#include "client/node_client.h"
#include "node/clid.h"
#include "node/ids.h"

namespace trevelapi {

DConmanClient MakeAnchorClient() {
  DConmanClient client(DClid::Null(), DCloudId());
  ConfineToNodeInterface(&client);
  return client;
}

com::HRESULT HresultFromStatus(ClStatus status) {
  if (status.IsSuccess()) return com::S_OK;
  const com::HRESULT code = com::MakeHresult(status.Code());
  // A bare 10060 has no failure bit and would read as success.
  return com::Failed(code) ? code : com::HresultFromWin32(status.Code());
}

}  // namespace trevelapi
