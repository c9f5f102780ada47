// Where the Event thread sends the engine's requests for work: a directory resynchronisation to
// the Synch thread, an election to the PickNode thread of its pick identifier.
// Safe for concurrent use: the router keeps no state; the threads it reaches lock themselves.
#pragma once

#include "engine/event_thread.h"

// The service's router; lives as long as the process.
DEngineEventTarget& EngineEventRouter();
