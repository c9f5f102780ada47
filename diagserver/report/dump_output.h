// How a dumper writes into the dump stream it is given: it asks the stream for its
// ICLDumpFileStream face, then writes text through the Write it inherits, one call per piece and
// in order. The calls do not wait: a dumper answers its own call with the promise they make.
// Owned by the apartment that answers the dumper's call.
#pragma once

#include <kj/async.h>
#include <kj/time.h>

#include <string>
#include <string_view>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "platform/com/hresult.h"
#include "platform/com/objects.capnp.h"

namespace harrowd {

// How long one dumper's DumpData may take inside a node (the filter dumper runs the debugger once
// for every line of its script), and how long the report waits for one node's whole part: a
// node that hangs holds the report up for no longer, and the other nodes' parts still come.
inline constexpr kj::Duration kDumpTimeout = 90 * kj::SECONDS;
inline constexpr kj::Duration kNodeDumpTimeout = 2 * kj::MINUTES;

// The stream's ICLDumpFileStream face, or why there is none (`stream` is then null).
struct DumpOutput {
  com::HRESULT hr;
  wire::CLDumpFileStream::Client stream;
};
kj::Promise<DumpOutput> OpenDumpOutput(com::wire::Unknown::Client dumpStream);

// One Write: the stream's result, or the failure of the call.
kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, kj::ArrayPtr<const kj::byte> data);
kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, std::string_view text);

// Every piece in turn, whatever each write gives.
kj::Promise<void> WriteEach(wire::CLDumpFileStream::Client stream, std::vector<std::string> pieces);

}  // namespace harrowd
