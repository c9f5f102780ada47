// The nodes a technical report visits: this node under its own computer name, and with all nodes
// every other member of the cloud, its AST object activated on it by host name. A member that
// cannot be reached is left out (traced); a member under this computer's name is not visited
// twice. The members come from the product API (ICLCloud, ICLNode).
// Thread-compatible; for a thread that is not answering a call of its apartment (the activations
// wait for their answers).
#pragma once

#include <string>
#include <vector>

#include "diagserver/report/node_map.h"
#include "platform/com/hresult.h"

namespace harrowd {

// Fills `nodes` with each node's face `iid` (only the low byte of `allNodes` counts): S_OK, or the
// failure that ended the collection (the nodes found so far stay in the map). The members that
// could not be reached go into *leftOut (by host name, or by identifier when even that is unknown).
com::HRESULT GetHarrowds(short allNodes, const char* iid, NodeMap* nodes, std::vector<std::string>* leftOut);

}  // namespace harrowd
