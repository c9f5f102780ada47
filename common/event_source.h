// Registration of an event source: the key
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\System\<source>, whose value "EventMessageFile"
// names the catalogue that holds the texts of the source's events. The reporting program writes
// it at start; readers of the event log (the diagnostics server, the command line) look it up.
// Safe for concurrent use: each call opens its own key.
#pragma once

#include <string>

// Writes "EventMessageFile" (REG_SZ) for `source`, creating the key when missing.
bool WriteEventMessageFile(const char* source, const char* path);

// The registered catalogue of `source` (REG_SZ or REG_EXPAND_SZ, taken as written), or "".
std::string ReadEventMessageFile(const char* source);
