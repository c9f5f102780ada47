// The report folder (RootDirectory/AST/TechReport), the one place the dumpers' files are read
// from and the output stream writes to. A name given by a caller, perhaps another node, is
// opened below the folder only: relative to it, or a full path that starts with it; never
// through a symbolic link, never by "..", and only when it is a regular file.
// The report's files and folders keep the rule of the server's files (root_directory.h), which the
// server gives them as it makes them.
// Safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "diagserver/settings/root_directory.h"
#include "platform/unique_fd.h"

namespace harrowd {

std::string ReportFolder();

// Opens `path` with `flags` (and `mode` for a file it creates). 0 or the Win32 error:
// kErrorAccessDenied for a name outside the folder, a link on the way or a file that is not a
// regular one.
[[nodiscard]] uint32_t OpenInReportFolder(std::string_view path, int flags, mode_t mode, platform::UniqueFd* out);

}  // namespace harrowd
