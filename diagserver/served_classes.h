// The classes the server serves, put in a class table: its five registered classes (the AST
// control object, the main data dumper, the output stream, the filter dumper and the file
// retriever), and two that no class key names: the tray program's console and the remote registry
// through which other nodes reach this machine's registry. The server serves them from
// its process's table; a program that links the server's library makes them in process.
// Safe for concurrent use (ClassTable is).
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

void RegisterServedClasses(com::ClassTable& classes);

}  // namespace harrowd
