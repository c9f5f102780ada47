// The setup signal: a counter that outside setup tools watch, bumped at every successful start
// and after a completed leave or end of the cloud. It is never created here: only an existing
// REG_DWORD "SetupSignal" in the key Engine\SetupSignal is incremented; CMEV_REGUPD when it
// cannot be written.
// Safe for concurrent use (the registry serialises).
#pragma once

void IncrementSetupSignal();
