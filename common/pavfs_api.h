// The administration library's calls to the pooled file system driver: the device "\\.\PavfsIFS"
// is opened once per process on first use and kept open, and each call is one request block sent
// with IOCTL_PAVFS_API. A call's result is the driver's status word, or kPavfsUnreachable when
// the device cannot be opened or the control fails. A failed control drops the connection, so
// that the next call opens the device again (a driver that was restarted is reached anew).
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>

#include "common/pavfs_request.h"

// PavfsApiQueryDrive for `letter`: on success the file set name and root of its drive.
uint32_t PavfsApiQueryDrive(char letter, std::string* fileSet, std::string* root);

// PavfsApiBypassFileSecurityW: lifts (true) or restores (false) the driver's security checks on
// `path`, a path on the pooled drive without its drive prefix.
uint32_t PavfsApiBypassFileSecurityW(const std::string& path, bool bypass);
