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

// How long one DumpData call may take: the filter dumper runs the debugger once for every line
// of its script.
inline constexpr kj::Duration kDumpTimeout = 10 * kj::MINUTES;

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
