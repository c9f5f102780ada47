#include "diagserver/report/harrowds.h"

#include <array>
#include <memory>
#include <string>

#include "diagserver/trace_call.h"
#include "node/clid.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/host.h"
#include "standins/scrivel/tracefile.h"
#include "standins/trevelapi/trevelapi.h"

namespace harrowd {
namespace {

using com::HRESULT;

// Every member of the cloud but this computer, one at a time.
HRESULT AddMembers(const std::string& computer, const char* iid, NodeMap* nodes, std::vector<std::string>* leftOut) {
  const std::unique_ptr<trevelapi::ICLNode> node = trevelapi::CreateNodeApi();
  TraceCall("pUnknown->QueryInterface(IID_ICLNode,...)", com::S_OK);
  const std::unique_ptr<trevelapi::ICLCloud> cloud = trevelapi::CreateCloudApi();
  TraceCall("pUnknown->QueryInterface(IID_ICLCloud,...)", com::S_OK);
  std::string cloudName;
  const HRESULT named = cloud->GetCloudName(&cloudName);
  TraceCall("m_pICLCloud->GetCloudName(&bstrCloudName)", named);
  if (com::Failed(named)) return named;
  std::array<int32_t, 1> member{};
  CLTracefile::Trace("Getting clapicom's from each system\n");
  int32_t count = 1;
  int32_t cursor = trevelapi::ICLCloud::kCursorStart;
  while (com::Succeeded(cloud->EnumerateMembers(cloudName, 1, &count, member, &cursor)) && count == 1) {
    TraceCall("SafeArrayGetElement(pCloudMembers, &index, &lNodeId)", com::S_OK);
    trevelapi::NodeInfo info;
    if (com::Failed(node->GetNodeInfo(cloudName, member[0], &info))) {
      leftOut->push_back("node " + DClid::FromValue(static_cast<uint32_t>(member[0])).ToText());
      continue;
    }
    if (info.hostName == computer) continue;
    com::wire::Unknown::Client remote(nullptr);
    const HRESULT hr = com::CreateInstance(CLSID_AST, com::CLSCTX_REMOTE_SERVER, info.hostName, iid, &remote);
    CLTracefile::Trace("CoCreateInstanceEx(CLSID_AST,...) for host %s returned %x\n", info.hostName.c_str(),
                       static_cast<unsigned>(hr));
    if (hr == com::SEC_E_LOGON_DENIED || hr == com::SEC_E_NO_CREDENTIALS) {
      CLTracefile::Trace("Host %s is left out of the report: %s\n", info.hostName.c_str(),
                         hr == com::SEC_E_NO_CREDENTIALS ? "this node holds no cloud key"
                                                         : "it does not hold this node's cloud key (handshake refused)");
    }
    if (com::Succeeded(hr)) {
      nodes->Set(info.hostName, remote.castAs<wire::CLDumpData>());
    } else {
      leftOut->push_back(info.hostName);
    }
  }
  TraceCall("SafeArrayDestroy(pCloudMembers)", com::S_OK);
  return com::S_OK;
}

}  // namespace

HRESULT GetHarrowds(short allNodes, const char* iid, NodeMap* nodes, std::vector<std::string>* leftOut) {
  const std::string computer = platform::ComputerName().substr(0, 255);
  com::wire::Unknown::Client local(nullptr);
  const HRESULT hr = com::CreateInstance(CLSID_AST, com::CLSCTX_ALL, "", iid, &local);
  TraceCall("CoCreateInstance(CLSID_AST,...)", hr);
  if (com::Failed(hr)) return hr;
  nodes->Set(computer, local.castAs<wire::CLDumpData>());
  if ((allNodes & 0xFF) == 0) return com::S_OK;
  return AddMembers(computer, iid, nodes, leftOut);
}

}  // namespace harrowd
