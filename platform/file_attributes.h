// File attributes as the administration data files keep them: the hidden attribute, which Linux
// has no bit for, is a user extended attribute of ours ("user.trevel.hidden" = "1") on a name
// that keeps no leading dot, so the name every node sees stays the one the system gives it; the
// last-write time is the file's modification time.
// Safe for concurrent use: the file system serialises.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

// The attributes of `path`: kFileAttributeDirectory for a folder, kFileAttributeHidden when it
// carries our hidden mark, kFileAttributeNormal when neither holds. 0 or the Win32 error.
[[nodiscard]] uint32_t GetFileAttributes(const std::string& path, uint32_t* attributes);

// The same for the open file or folder `fd`.
[[nodiscard]] uint32_t GetFileAttributes(int fd, uint32_t* attributes);

// Sets or clears the hidden mark of the open file or folder `fd` as `attributes` says (other
// bits are the file system's own and are ignored); the mark goes on what was opened, whatever
// its name has become since. 0 or the Win32 error (kErrorNotSupported where the file system keeps
// no user attributes).
[[nodiscard]] uint32_t SetFileAttributes(int fd, uint32_t attributes);

// The last-write time of the open file `fd`. 0 or the Win32 error.
[[nodiscard]] uint32_t GetLastWriteTime(int fd, timespec* time);

// True when `a` is later than `b`.
bool IsLaterTime(const timespec& a, const timespec& b);

}  // namespace platform
