// The nodes' parts of a report's event file: each node under its header line, through the
// ICLDumpData face of that node's AST object, one node after the other. A node that fails, or does
// not answer within the bound, is traced and the report goes on with the next one.
// Thread-compatible: for the report's thread, which is not answering a call of its apartment.
#pragma once

#include <kj/time.h>

#include <string>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/report/dump_output.h"
#include "diagserver/report/node_map.h"
#include "platform/com/hresult.h"

namespace harrowd {

// Writes `text` to the stream and waits for its answer.
com::HRESULT WriteText(wire::CLDumpFileStream::Client& stream, const std::string& text);

// The hosts whose part failed or did not come within the bound.
std::vector<std::string> DumpNodes(wire::CLDumpFileStream::Client& stream, NodeMap& nodes,
                                   kj::Duration bound = kNodeDumpTimeout);

}  // namespace harrowd
