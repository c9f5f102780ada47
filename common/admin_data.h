// CLAdminData: one administration data file on the pooled drive, kept in the hidden folder
// "Tarvo System" at the drive's root so that every node of the cloud sees the same copy. The
// object waits for the drive to be mounted, holds the file exclusively while it is open, lifts
// the driver's security checks on it while it works on it, and closes it at once or after a
// delay on a short-lived thread of its own. The folder and the file are opened without following
// links and must belong to root or this process's user, so that nobody who can write the shared
// drive turns the server's writes elsewhere. Derived classes say how the data is loaded and
// stored. CLWithAdminData attaches to such a file for the length of a scope.
// Safe for concurrent use: one process-wide lock serialises Open, Close, CloseAfter, Attach and
// Detach of every object; the data members of derived classes are theirs to guard.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>

#include "common/trevel_drive.h"
#include "platform/thread_group.h"
#include "platform/unique_fd.h"

// Thrown by Open and Close: the Win32 error of the failing call, or the driver's status when
// the drive never mounted.
class CLAdminDataException : public std::exception {
 public:
  explicit CLAdminDataException(uint32_t error) : m_error(error) {}
  uint32_t Error() const { return m_error; }
  const char* what() const noexcept override { return "CLAdminDataException"; }

 private:
  uint32_t m_error;
};

// How long Open waits for the drive to mount: IsDriveMounted's tries and delay, and the event
// that ends the wait when set (none: it runs its course).
struct CLMountWait {
  int tries = 6;
  int delayMs = kDriveMountDelayMs;
  platform::Event* stop = nullptr;
};

inline constexpr char kAdminDataFolder[] = "Tarvo System";

class CLAdminData {
 public:
  // The file `fileName` in the administration folder of the pooled drive.
  explicit CLAdminData(const std::string& fileName);
  // An object with an empty path, for derived classes that set it themselves.
  CLAdminData();
  // Cancels a pending delayed close, closes (ignoring any failure).
  virtual ~CLAdminData();
  CLAdminData(const CLAdminData&) = delete;
  CLAdminData& operator=(const CLAdminData&) = delete;

  // Takes the file, creating it (and the folder) when `create`. Throws CLAdminDataException.
  virtual void Open(bool create);
  // Releases it at once. Throws CLAdminDataException.
  virtual void Close();
  // Releases it after `delayMs` (at once for 0); a later Open or CloseAfter cancels the wait.
  void CloseAfter(uint32_t delayMs);
  // True when the file can be opened without creating it.
  bool Exists();
  // Opens when needed (creating when `create`) and loads the data.
  void Attach(bool create);
  // Stores the data when it changed and restores the driver's security checks; the file stays
  // open until a close.
  void Detach();
  // Lifts (true) or restores (false) the driver's security checks on the file and its folder.
  void BypassSecurity(bool on);

  // The open file's last-write time: 0, kErrorInvalidHandle while closed, or the Win32 error.
  uint32_t GetLastWriteTime(timespec* time) const;

  void SetMountWait(CLMountWait wait);
  bool IsOpen() const;
  const std::string& PathName() const { return m_pathName; }
  const std::string& Folder() const { return m_folder; }

 protected:
  virtual void Load() = 0;
  virtual void Store() = 0;
  // The open file. REQUIRES: open.
  int FileHandle() const { return m_file.Get(); }
  // Sets the file for the path-less constructor.
  void SetFileName(const std::string& fileName);
  // Gives up every pending delayed close and waits for its thread; derived destructors call it
  // first, so that no delayed close runs into a half-destroyed object.
  void CancelPendingClose();

  bool m_dirty = false;  // set by derived classes; written back and cleared by Detach

 private:
  platform::UniqueFd OpenFolder(bool create);
  void MarkHidden(int folder) const;
  void OpenFile(int folder, bool create);
  [[noreturn]] void Refuse(const std::string& path) const;
  static bool OwnedHere(int fd);
  void PulseCloseEvent();
  void DelayThenClose(uint32_t delayMs, uint64_t generation);
  static std::string DrivePrefix(char letter);
  static std::string WithoutDrivePrefix(const std::string& path, char letter);

  char m_letter = 0;
  std::string m_folder;
  std::string m_fileName;
  std::string m_pathName;
  CLMountWait m_mountWait;
  platform::UniqueFd m_file;  // guarded by the process-wide lock

  // The close event: a pulse is a new generation, which every waiting delayed close sees.
  std::mutex m_closeEventLock;
  std::condition_variable m_closeEvent;
  uint64_t m_closeGeneration = 0;  // guarded by m_closeEventLock
  platform::ThreadGroup m_closers;  // guarded by the process-wide lock
};

// Attaches to `data` for the length of a scope: Attach(create) now, Detach and CloseAfter
// (closeDelayMs) at the end. An exception of the attach leaves the scope unentered.
class CLWithAdminData {
 public:
  CLWithAdminData(CLAdminData& data, bool create, uint32_t closeDelayMs);
  ~CLWithAdminData();
  CLWithAdminData(const CLWithAdminData&) = delete;
  CLWithAdminData& operator=(const CLWithAdminData&) = delete;

 private:
  CLAdminData& m_data;  // borrowed for the scope
  uint32_t m_closeDelayMs;
};
