#include "common/admin_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/logprintf.h"
#include "common/pavfs_api.h"
#include "platform/exclusive_file.h"
#include "platform/file_attributes.h"
#include "platform/open_beneath.h"
#include "platform/syscall.h"

namespace {

// The process-wide lock of every CLAdminData object. Attach and Exists call Open and Close
// while they hold it, so it is recursive.
std::recursive_mutex& AdminDataLock() {
  static std::recursive_mutex lock;
  return lock;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Logs the failure with the text of the system call's error and throws its Win32 error.
[[noreturn]] void Throw(const char* format, const std::string& path, uint32_t error) {
  LogPrintf(format, path.c_str(), std::strerror(platform::LastSysFailure().err), static_cast<int>(error));
  throw CLAdminDataException(error);
}

}  // namespace

CLAdminData::CLAdminData(const std::string& fileName) : m_letter(CLTrevelDrive().GetDriveLetter()) {
  LogPrintf("CLAdminData::CLAdminData(%s)", fileName.c_str());
  SetFileName(fileName);
}

CLAdminData::CLAdminData() { LogPrintf("CLAdminData::CLAdminData"); }

CLAdminData::~CLAdminData() {
  LogPrintf("CLAdminData::~CLAdminData");
  CancelPendingClose();
  try {
    Close();
  } catch (const CLAdminDataException&) {
    // A failed close of a dying object has nobody left to tell.
  }
}

void CLAdminData::SetFileName(const std::string& fileName) {
  m_folder = DrivePrefix(m_letter).append("/").append(kAdminDataFolder);
  m_fileName = fileName;
  m_pathName = m_folder + "/" + fileName;
  LogPrintf("m_pathName =  %s", m_pathName.c_str());
}

// A letter names its drive's folder; without one the path keeps the bare colon of a drive-less
// path, which names no drive and is never opened (the drive never mounts).
std::string CLAdminData::DrivePrefix(char letter) {
  return letter != 0 ? PooledDriveFolder(letter) : std::string(":");
}

std::string CLAdminData::WithoutDrivePrefix(const std::string& path, char letter) {
  const std::string prefix = DrivePrefix(letter) + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

void CLAdminData::SetMountWait(CLMountWait wait) {
  Guard guard(AdminDataLock());
  m_mountWait = wait;
}

bool CLAdminData::IsOpen() const {
  Guard guard(AdminDataLock());
  return static_cast<bool>(m_file);
}

uint32_t CLAdminData::GetLastWriteTime(timespec* time) const {
  Guard guard(AdminDataLock());
  if (!m_file) return platform::kErrorInvalidHandle;
  return platform::GetLastWriteTime(m_file.Get(), time);
}

void CLAdminData::Open(bool create) {
  Guard guard(AdminDataLock());
  LogPrintf("CLAdminData::Open");
  CLTrevelDrive drive;
  LogPrintf("Opening %s", m_pathName.c_str());
  PulseCloseEvent();
  if (m_file) {
    LogPrintf("\talready opened");
    return;
  }
  if (!drive.IsDriveMounted(m_mountWait.tries, m_mountWait.delayMs, m_mountWait.stop)) {
    LogPrintf("Timeout waiting for the Trevel drive, %s error (%d).", "IsDriveMounted",
              static_cast<int>(drive.Status()));
    throw CLAdminDataException(drive.Status());
  }
  const platform::UniqueFd folder = OpenFolder(create);
  BypassSecurity(true);
  OpenFile(folder.Get(), create);
}

// The folder and the file are opened without following a link, and each must belong to root or
// to this process's user: a link put in their place elsewhere on the shared drive, or a file
// made there by another user, is refused instead of being written or marked.
[[noreturn]] void CLAdminData::Refuse(const std::string& path) const {
  LogPrintf("Refused %s: a link, no regular file or folder, or not owned by root or this user", path.c_str());
  throw CLAdminDataException(platform::kErrorAccessDenied);
}

bool CLAdminData::OwnedHere(int fd) {
  struct stat facts {};
  return fstat(fd, &facts) == 0 && (facts.st_uid == 0 || facts.st_uid == geteuid());
}

// The folder's hidden state is our attribute on it; its name keeps no dot.
platform::UniqueFd CLAdminData::OpenFolder(bool create) {
  if (create && platform::NoteSysFailure(mkdir(m_folder.c_str(), 0770) != 0, "mkdir")) {
    const uint32_t error = platform::LastWin32Error();
    if (error != platform::kErrorAlreadyExists && error != platform::kErrorFileNotFound) {
      Throw("CreateDirectory(%s) %s error (%d).", m_folder, error);
    }
  }
  platform::UniqueFd folder;
  const uint32_t opened = platform::OpenFolderNoFollow(m_folder, &folder);
  if (opened == platform::kErrorAccessDenied || (opened == 0 && !OwnedHere(folder.Get()))) Refuse(m_folder);
  if (opened != 0) Throw("Error opening %s %s (%d)", m_folder, opened);
  if (create) MarkHidden(folder.Get());
  return folder;
}

void CLAdminData::MarkHidden(int folder) const {
  uint32_t attributes = 0;
  uint32_t error = platform::GetFileAttributes(folder, &attributes);
  if (error != 0) Throw("GetFileAttributes(%s) %s error (%d).", m_folder, error);
  if ((attributes & platform::kFileAttributeHidden) != 0) return;
  error = platform::SetFileAttributes(folder, attributes | platform::kFileAttributeHidden);
  if (error != 0) Throw("SetFileAttributes(%s) %s error (%d).", m_folder, error);
}

void CLAdminData::OpenFile(int folder, bool create) {
  platform::ExclusiveOpen opened;
  uint32_t error = platform::OpenExclusiveAt(
      folder, m_fileName, create ? platform::OpenDisposition::kOpenAlways : platform::OpenDisposition::kOpenExisting,
      &opened);
  if (error == platform::kErrorAccessDenied || (error == 0 && !OwnedHere(opened.fd.Get()))) Refuse(m_pathName);
  if (error == 0 && opened.created) {
    error = platform::SetFileAttributes(opened.fd.Get(), platform::kFileAttributeHidden);
  }
  if (error != 0) Throw("Error opening %s %s (%d)", m_pathName, error);
  m_file = std::move(opened.fd);
}

void CLAdminData::Close() {
  Guard guard(AdminDataLock());
  LogPrintf("CLAdminData::Close");
  if (m_file) {
    LogPrintf("Closing %s", m_pathName.c_str());
    const bool failed = platform::NoteSysFailure(::close(m_file.Release()) != 0, "close");
    if (failed) Throw("CloseHandle %s %s error (%d)", m_pathName, platform::LastWin32Error());
  }
  BypassSecurity(false);
}

void CLAdminData::CloseAfter(uint32_t delayMs) {
  Guard guard(AdminDataLock());
  LogPrintf("CLAdminData::Close(%d)", static_cast<int>(delayMs));
  if (!m_file) return;
  if (delayMs == 0) {
    Close();
    return;
  }
  PulseCloseEvent();
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_closeEventLock);
    generation = m_closeGeneration;
  }
  if (!m_closers.Start([this, delayMs, generation] { DelayThenClose(delayMs, generation); })) Close();
}

void CLAdminData::PulseCloseEvent() {
  {
    std::lock_guard lock(m_closeEventLock);
    ++m_closeGeneration;
  }
  m_closeEvent.notify_all();
}

// Runs on its own thread. A pulse while it waits, or one that comes before it holds the
// process-wide lock, cancels the close.
void CLAdminData::DelayThenClose(uint32_t delayMs, uint64_t generation) {
  LogPrintf("DelayThenClose");
  LogPrintf("Delaying %d msecs before closing", static_cast<int>(delayMs));
  bool pulsed = false;
  {
    std::unique_lock lock(m_closeEventLock);
    pulsed = m_closeEvent.wait_for(lock, std::chrono::milliseconds(delayMs),
                                   [&] { return m_closeGeneration != generation; });
  }
  if (!pulsed) {
    Guard guard(AdminDataLock());
    std::unique_lock lock(m_closeEventLock);
    pulsed = m_closeGeneration != generation;
    lock.unlock();
    if (!pulsed) {
      LogPrintf("Closing after delay");
      try {
        Close();
      } catch (const CLAdminDataException&) {
        // Close has logged it; nobody waits for this thread's result.
      }
    }
  }
  if (pulsed) LogPrintf("Aborted close after delay");
}

void CLAdminData::CancelPendingClose() {
  platform::ThreadGroup closers;
  {
    Guard guard(AdminDataLock());
    PulseCloseEvent();
    closers = std::move(m_closers);
  }
  // Outside the lock: a close that timed out just before the pulse waits for it, sees the pulse
  // and gives up.
  closers.JoinAll();
}

bool CLAdminData::Exists() {
  LogPrintf("CLAdminData::Exists");
  try {
    Open(false);
    Close();
    return true;
  } catch (const CLAdminDataException&) {
    return false;
  }
}

void CLAdminData::Attach(bool create) {
  Guard guard(AdminDataLock());
  LogPrintf("CLAdminData::Attach");
  if (!m_file) Open(create);
  if (!m_file) return;
  Load();
}

void CLAdminData::Detach() {
  Guard guard(AdminDataLock());
  LogPrintf("CLAdminData::Detach");
  if (m_file && m_dirty) {
    Store();
    m_dirty = false;
  }
  BypassSecurity(false);
}

void CLAdminData::BypassSecurity(bool on) {
  LogPrintf("BypassSecurity");
  for (const std::string* path : {&m_pathName, &m_folder}) {
    const std::string onDrive = WithoutDrivePrefix(*path, m_letter);
    const uint32_t result = PavfsApiBypassFileSecurityW(onDrive, on);
    LogPrintf("PavfsApiBypassFileSecurityW(%s,%s) returned %x", onDrive.c_str(), on ? "TRUE" : "FALSE", result);
  }
}

CLWithAdminData::CLWithAdminData(CLAdminData& data, bool create, uint32_t closeDelayMs)
    : m_data(data), m_closeDelayMs(closeDelayMs) {
  LogPrintf("CLWithAdminData::CLWithAdminData");
  m_data.Attach(create);
}

CLWithAdminData::~CLWithAdminData() {
  LogPrintf("CLWithAdminData::~CLWithAdminData");
  try {
    m_data.Detach();
    m_data.CloseAfter(m_closeDelayMs);
  } catch (const CLAdminDataException&) {
    // The close has logged its failure; a scope's end cannot throw.
  }
}
