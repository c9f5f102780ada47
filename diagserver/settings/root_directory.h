// Where the server keeps its files: the folder "RootDirectory" names (the configuration's log
// folder), read once per process and then kept, and the paths below it.
// Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace harrowd {

// The folder, as configured (the machine root's log folder when nothing is).
const std::string& RootDirectory();

// `relative` ("AST/Dump.script") below the folder, joined by one separator.
std::string UnderRootDirectory(std::string_view relative);

}  // namespace harrowd
