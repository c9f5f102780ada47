// `trevel events write [--type error|warning|information] [--source NAME] NAME|ID [INSERT...]`:
// appends one record to the event log store of the machine root, as a program of the system
// reports an event, so that an administrator can try what the event readers (the diagnostics
// server's alert among them) make of it. The event is named as in the event table or given by
// number (decimal or 0x hexadecimal); its type is the identifier's severity unless --type says
// otherwise; the source is "Vortan" unless --source names another. The system's own source gets
// its message catalogue registered when it has none yet, as the configuration manager's start
// does. Exit status 0, 1 when the store cannot be written, 2 for bad arguments or an unknown name.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int EventsWriteCommand(int argc, char** argv);

}  // namespace tools
