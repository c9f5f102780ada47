// `trevel cab create | list`: packs files into a set of cabinet files with the report's cabinet
// writer, and lists a set's cabinets, folders and files from their headers.
// Exit status 0 when done, 1 when a file cannot be read or written, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int CabCommand(int argc, char** argv);

}  // namespace tools
