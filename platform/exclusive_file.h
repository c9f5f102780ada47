// A file opened for reading and writing and shared with nobody: the sharing mode of a Windows
// open is an open-file-description lock (F_OFD_SETLK) on the whole file, taken right after the
// open, so a second open of a held file, from this process or any other that opens it this way,
// fails with kErrorSharingViolation. Processes that open the file without this helper are not
// kept out (Linux locks are advisory).
// Safe for concurrent use: the kernel serialises the opens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class OpenDisposition {
  kOpenExisting,  // fails with kErrorFileNotFound when the file is missing
  kOpenAlways,    // creates the file when it is missing
};

struct ExclusiveOpen {
  UniqueFd fd;
  bool created = false;  // the file did not exist before this open
};

// Opens the file `name` of the open folder `folder` exclusively, never through a symbolic link
// and only when it is a regular file. 0, or the Win32 error: kErrorSharingViolation when another
// open holds it, kErrorFileNotFound when it is missing, kErrorAccessDenied when it is a link or
// no regular file.
[[nodiscard]] uint32_t OpenExclusiveAt(int folder, const std::string& name, OpenDisposition disposition,
                                       ExclusiveOpen* out);

}  // namespace platform
