// Start-up: before any worker thread runs, the service settles the node's membership as
// "StartupMode" asks (create a cloud, join one by name, or rejoin the cloud of "CloudId") and ends
// with the node identity (g_localFacts, g_cloudName, g_cloudId) published; then, after the
// engine's start request, it fetches the whole directory from an anchor when start-up says the
// node needs it.
// Owned by the service's main thread (both run before the worker threads exist).
#pragma once

#include <cstdint>

#include "node/netaddr.h"
#include "platform/sync.h"

// What start-up hands to the service body besides success.
struct DStartupResult {
  // The node must fetch the whole directory from an anchor before it runs.
  bool directoryNeeded = false;
  // An anchor that answered (empty when none did): where the directory is fetched.
  DNetAddr anchor;
  // The mode byte of "StartupMode" (0 rejoin, 2 join, 3 create): the engine's run request takes it.
  uint32_t mode = 0;
};

// How long start-up waits on the cloud. The defaults are the service's; tests shorten them.
struct DStartupTiming {
  uint32_t answerTimeoutMs = 2000;  // per transmission
  uint32_t transmissions = 4;
  uint32_t busyPauseMs = 2000;      // before a busy anchor is asked again
  uint32_t retryPeriodMs = 60000;   // between attempts to reach a silent cloud
};

// Runs the start-up decision under the directory lock. True when the node may run; every failure
// has been reported and leaves "StartupMode" as it was, so that the next start tries again.
// `stop` (the service's stop event) ends the waits for a silent cloud.
bool Startup(platform::Event& stop, DStartupResult* result, const DStartupTiming& timing = {});

// Fetches every entry from the anchor at `anchor` (found again when empty) into the engine's copy
// and, on an anchor, into the registry directory, retrying until it works or `stop` is signalled.
// REQUIRES: start-up succeeded and the engine has had its start request.
bool FetchDirectory(platform::Event& stop, DNetAddr anchor, const DStartupTiming& timing = {});
