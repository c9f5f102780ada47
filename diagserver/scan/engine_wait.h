// The drive-scan watcher's wait for the engine: open the engine device by its plain name and ask
// it JQuorumState until it runs with quorum, gives up, or the time-outs pass. The engine is
// *expected* (worth waiting for while its device is missing) in the first five minutes after
// boot when the engine loader is installed ("Orvane" under RunServices) and not disabled; the
// configuration manager runs when its control endpoint exists in run/.
// Safe for concurrent use: every call opens its own device connection.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "service/status_type.h"

// How long after boot the engine is still expected to come up.
inline constexpr uint32_t kEngineExpectedUptimeMs = 300000;

// 0 when the engine runs with quorum; CLSTATUS_VORTAN_NOT_RUNNING when it does not run, did not
// come up within `startTimeoutMs`, or `stop` was set; otherwise the last answer of the engine
// (CLSTATUS_LACK_OF_QUORUM once `quorumTimeoutMs` has passed, 0 asking only once) or the error
// of opening its device. Every pause waits on `stop`.
ClStatus WaitForEngine(uint32_t startTimeoutMs, uint32_t quorumTimeoutMs, platform::Event& stop);

// True when the engine is expected after `uptimeMs` of the system's running.
bool EngineExpected(uint32_t uptimeMs);
