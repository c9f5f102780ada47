// How the server traces a call it made: the call's text and its result, "%s returned %x".
// Safe for concurrent use (the trace serialises its lines).
#pragma once

#include "platform/com/hresult.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {

inline void TraceCall(const char* call, com::HRESULT hr) {
  CLTracefile::Trace("%s returned %x\n", call, static_cast<unsigned>(hr));
}

}  // namespace harrowd
