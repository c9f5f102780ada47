// The process-wide facts of this node and its cloud. While the service runs, g_localFacts has a
// clid, a permanent identifier and an address, g_cloudId is not null and g_cloudName is not
// empty.
// Thread-compatible: callers synchronise. Readers on every thread take no lock, so only the
// start-up, shutdown and directory code (and the fault-insertion hook) write them.
#pragma once

#include "node/ids.h"
#include "node/nodefacts.h"

extern DNodeFacts g_localFacts;
extern DCloudId g_cloudId;
extern DCloudName g_cloudName;
