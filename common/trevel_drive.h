// CLTrevelDrive: the pooled drive as the administration library finds it: its letter (the first
// sub-key of the TrevelDrives key) and, from the file system driver, whether it is mounted, the
// file set mounted on it and that file set's root.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/sync.h"

// The key whose first sub-key names the pooled drive letter.
inline constexpr char CL_FILESYS_TREVELDRIVES_KEY[] = "FileSystem\\TrevelDrives";  // under Components

// IsDriveMounted's delay when none is given (0 or -1).
inline constexpr int kDriveMountDelayMs = 10000;

class CLTrevelDrive {
 public:
  CLTrevelDrive();
  ~CLTrevelDrive();
  CLTrevelDrive(const CLTrevelDrive&) = delete;
  CLTrevelDrive& operator=(const CLTrevelDrive&) = delete;

  // Asks the driver until it reports the drive mounted: once, and then `tries` more times after
  // a sleep of `delayMs` each (-1 tries: for ever). True when it did; Status() keeps the last
  // answer. A `stop` that is set ends the wait at once, unmounted.
  bool IsDriveMounted(int tries, int delayMs, platform::Event* stop = nullptr);

  char GetDriveLetter() const;
  // Copy the file set name or root into `buffer` (cut to fit, always terminated); the length
  // copied including the terminator.
  size_t GetFileSet(std::span<char> buffer) const;
  size_t GetRoot(std::span<char> buffer) const;
  uint32_t Status() const { return m_status; }

 private:
  static size_t CopyOut(const std::string& text, std::span<char> buffer);

  char m_letter = 0;
  std::string m_fileSet;  // at most 16 characters, as the driver names it
  std::string m_root;     // at most 260 characters
  uint32_t m_status = 0;
};
