// Opening a file below a folder without leaving it: the name is relative, has no "." or ".."
// and no empty part, and no part of it may be a symbolic link, so a link planted in the folder
// (or a folder of it) can neither point the open elsewhere nor be written through. The folder
// itself is opened first, its own last name not followed either. openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS does the walk where the kernel has it; elsewhere each part is opened
// with openat and O_NOFOLLOW from the one before.
// Safe for concurrent use: the kernel serialises.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// True for a relative name of one or more parts joined by "/", none of them empty, "." or "..".
bool IsNameBeneath(std::string_view relative);

// Opens the folder `path` (O_DIRECTORY, the last name not followed). 0 or the Win32 error;
// kErrorAccessDenied when the last name is a symbolic link.
[[nodiscard]] uint32_t OpenFolderNoFollow(const std::string& path, UniqueFd* out);

// Opens `relative` below the open folder `folder` with `flags` (O_NOFOLLOW and O_CLOEXEC are
// added) and `mode` for a file it creates. 0 or the Win32 error: kErrorAccessDenied for a name
// that is not beneath (IsNameBeneath) or that meets a symbolic link on its way.
[[nodiscard]] uint32_t OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode, UniqueFd* out);

// The same walk without openat2, part by part: what OpenBeneath falls back to.
[[nodiscard]] uint32_t OpenBeneathByParts(int folder, std::string_view relative, int flags, mode_t mode,
                                          UniqueFd* out);

}  // namespace platform
