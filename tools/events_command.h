// `trevel events [-f] [--since N]`: lists the event log store of the machine root, one record at a
// time with its number, local time, type, source, event name and formatted text; -f then follows
// new records until interrupted; `trevel events write` appends one (tools/event_write_command.h).
// --json writes the records as one JSON array, or with -f as one object per line.
// Exit status 0, 1 when the store is damaged (without -f), 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int EventsCommand(int argc, char** argv);

}  // namespace tools
