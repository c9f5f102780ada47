// Where the server keeps its files: the folder "RootDirectory" names (the configuration's log
// folder), read once per process and then kept, the paths below it, and the one mode of the files
// and folders the server writes there (its reports, its page): the machine root's group may read
// them (and enter the folders), others nothing.
// Safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace harrowd {

// The folder, as configured (the machine root's log folder when nothing is).
const std::string& RootDirectory();

// `relative` ("AST/Dump.script") below the folder, joined by one separator.
std::string UnderRootDirectory(std::string_view relative);

inline constexpr mode_t kReportFileMode = 0640;
inline constexpr mode_t kReportFolderMode = 0750;

// Gives the open file or folder the report's mode and the machine root's group (the group is
// left as it is where this process may not give it).
void GiveReportMode(int fd);
// The same for the file or folder at `path`, never through a symbolic link.
void GiveReportMode(const std::string& path);

}  // namespace harrowd
