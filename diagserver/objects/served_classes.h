// The classes the server serves, put in a class table: its five registered classes (the AST
// control object, the main data dumper, the output stream, the filter dumper and the file
// retriever), and two that no class key names: the tray program's console and the remote registry
// through which other nodes reach this machine's registry. The server serves local programs from
// its process's table, and other nodes from a table of their own (made for Origin::kRemote) that
// holds only the AST class and the remote registry, kept to the product's tree; members of the
// machine root's group, a desktop user's tray, only what the tray uses (AST and the console); a
// program that links the server's library makes them in process.
// Safe for concurrent use (ClassTable is).
#pragma once

#include "diagserver/origin.h"
#include "platform/com/class_table.h"

namespace harrowd {

// The classes, making objects for callers of `origin`.
void RegisterServedClasses(com::ClassTable& classes, Origin origin = Origin::kLocal);
// What the tray program makes: the AST control object and the console.
void RegisterTrayClasses(com::ClassTable& classes);

}  // namespace harrowd
