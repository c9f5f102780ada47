// ICLNode: a node's directory entry, asked of an anchor of its cloud by identifier.
#include "node/clid.h"
#include "node/nodefacts.h"
#include "standins/trevelapi/anchor_client.h"
#include "standins/trevelapi/trevelapi.h"

namespace trevelapi {
namespace {

class NodeApi final : public ICLNode {
 public:
  HRESULT GetNodeInfo(const std::string& cloudName, int32_t clid, NodeInfo* info) override;
};

HRESULT NodeApi::GetNodeInfo(const std::string& cloudName, int32_t clid, NodeInfo* info) {
  if (info == nullptr) return com::E_POINTER;
  *info = NodeInfo{};
  // The cast keeps all 32 bits, so an identifier with its top bit set, which arrives as a negative
  // number (-1 for 0xFFFFFFFF), reaches FromValue unchanged.
  const DClid node = DClid::FromValue(static_cast<uint32_t>(clid));
  if (node.IsNull()) return com::E_INVALIDARG;
  DConmanClient client = MakeAnchorClient();
  DNodeFacts facts;
  DNetAddr anchor;
  const HRESULT hr = HresultFromStatus(client.GetFactsByClid(cloudName, node, &facts, &anchor));
  // *info was cleared before the identifier was checked, so a null identifier or a failed lookup
  // leaves the caller empty fields with anchor false, not the entry of an earlier call.
  if (com::Failed(hr)) return hr;
  info->hostName = facts.NodeNameCStr();
  info->address = facts.NetAddr().ToText();
  info->clid = facts.Clid().ToText();
  info->anchor = facts.IsAnchor();
  return com::S_OK;
}

}  // namespace

std::unique_ptr<ICLNode> CreateNodeApi() { return std::make_unique<NodeApi>(); }

}  // namespace trevelapi
