// CLFilterDumper: the dumper that filters the newest crash dump through the debugger. It selects
// the dump through the product API's debug-extension commands, runs every line of the script
// RootDirectory/AST/Dump.script against it, and writes each command with its output, stopping at
// the first command that fails. A script line outside the commands of a crash analysis
// (standins/trevelapi/debugger_grammar.h) is refused and fails. No crash dump: nothing but the
// heading is written.
// Objects belong to the apartment that serves them; a call runs the debugger on that thread.
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

void RegisterFilterDumperClass(com::ClassTable& classes);

}  // namespace harrowd
