/*
 * Finds the pooled drive's letter in the registry once, at construction, and asks the file system
 * driver about that letter each time IsDriveMounted polls. The poll fills the status, file set and
 * root that the getters then hand out, so they have nothing from the driver until it has been
 * called.
 */
#include "common/trevel_drive.h"

#include <algorithm>
#include <cstring>

#include "common/logprintf.h"
#include "common/pavfs_api.h"
#include "common/regkey.h"
#include "platform/sync_clock.h"

namespace {

char ReadDriveLetter() {
  CLRegKey drives(CL_FILESYS_TREVELDRIVES_KEY, RK_ROOT_COMPONENTS, RK_READ);
  const char* first = drives.Ok() ? drives.EnumKey() : nullptr;
  // A key that cannot be opened and one without sub-keys end alike, with letter 0.
  if (first == nullptr || first[0] == '\0') {
    LogPrintf("CL_FILESYS_TREVELDRIVES_KEY has no subkeys -- Trevel drive letter inaccessible");
    return 0;
  }
  return first[0];
}

}  // namespace

CLTrevelDrive::CLTrevelDrive() : m_letter(ReadDriveLetter()) { LogPrintf("CLTrevelDrive::CLTrevelDrive"); }

CLTrevelDrive::~CLTrevelDrive() { LogPrintf("CLTrevelDrive::~CLTrevelDrive"); }

bool CLTrevelDrive::IsDriveMounted(int tries, int delayMs, platform::Event* stop) {
  LogPrintf("IsDriveMounted");
  const uint32_t sleepMs = delayMs == 0 || delayMs == -1 ? kDriveMountDelayMs : static_cast<uint32_t>(delayMs);
  for (int retries = 0;; ++retries) {
    m_status = PavfsApiQueryDrive(m_letter, &m_fileSet, &m_root);
    if (m_status == 0) {
      LogPrintf("Trevel drive must be mounted!");
      return true;
    }
    LogPrintf("Trevel drive isn't mounted, error = %x, retries = %d", m_status, retries);
    // With no retries asked for, the answer comes back without a sleep.
    if (tries == 0) return false;
    LogPrintf("Sleep %d ms, try again!", static_cast<int>(sleepMs));
    if (stop == nullptr) {
      platform::SleepMs(sleepMs);
    } else if (stop->Wait(sleepMs) == platform::WaitStatus::kSignalled) {
      // A signalled stop gives false without another query; m_status keeps the last driver error.
      return false;
    }
    // With `tries` 2 the driver is asked at `retries` 0, 1 and 2, three times in all; -1 never
    // matches here.
    if (tries != -1 && retries == tries) return false;
  }
}

char CLTrevelDrive::GetDriveLetter() const {
  LogPrintf("GetDriveLetter");
  return m_letter;
}

size_t CLTrevelDrive::GetFileSet(std::span<char> buffer) const {
  LogPrintf("GetFileSet");
  return CopyOut(m_fileSet, buffer);
}

size_t CLTrevelDrive::GetRoot(std::span<char> buffer) const {
  LogPrintf("GetRoot");
  return CopyOut(m_root, buffer);
}

size_t CLTrevelDrive::CopyOut(const std::string& text, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  // One byte is kept for the terminator: five characters into a 4-byte buffer copy three and
  // return 4.
  const size_t length = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), length);
  buffer[length] = '\0';
  return length + 1;
}
