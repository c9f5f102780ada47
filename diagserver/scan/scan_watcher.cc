/*
 * Runs a thread that alternates between waiting for the engine and watching the folder, until a
 * stop or an error ends it. The watch keeps the state file's write time as a reference; a
 * notification that finds a later time leads to reading the message and handing the alert text to
 * the sink. Every access to the file goes through WithFile, which opens and closes it around a
 * callback. Failures travel as exceptions up to Run, which logs them.
 */
#include "diagserver/scan/scan_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/logprintf.h"
#include "diagserver/scan/engine_wait.h"
#include "diagserver/scan/scan_alert.h"
#include "platform/file_attributes.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "service/status.h"
#include "standins/scrivel/tracefile.h"

namespace {

// Errors the watcher ends with.
constexpr uint32_t kNoPooledDrive = 1;
constexpr uint32_t kCannotWatch = 7;
constexpr uint32_t kNoWriteTime = 9;

// File-name changes and last-write changes in the folder itself, which is watched only when it
// is a folder and not a link to one.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW;

// Manual reset keeps the event set after Stop, so a wait that ends on it does not hide the stop
// from later checks.
platform::Event NewStopEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  if (!event) throw std::system_error(ENOMEM, std::generic_category(), "eventfd");
  return std::move(*event);
}

timespec LastWriteTime(const CLScanFsState& state) {
  timespec time{};
  if (state.GetLastWriteTime(&time) != 0) throw CLAdminDataException(kNoWriteTime);
  return time;
}

// Reads every queued notification: one check covers them all.
void Drain(int inotifyFd) {
  alignas(inotify_event) std::array<char, 4096> events;
  // Relies on the descriptor being non-blocking: read fails once the queue is empty and ends the
  // loop, where a blocking one would hang.
  while (read(inotifyFd, events.data(), events.size()) > 0) {
  }
}

}  // namespace

ScanWatcher::ScanWatcher(AlertSink alert, ScanWatcherTimeouts timeouts)
    : m_alert(std::move(alert)), m_timeouts(timeouts), m_stop(NewStopEvent()) {}

// Destroying a std::thread that is still joinable terminates the process, so the join must come
// first.
ScanWatcher::~ScanWatcher() { Stop(); }

bool ScanWatcher::Start() {
  try {
    m_thread = std::thread([this] { Run(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The event is set before the join because the thread may sit in a poll without time-out. A second
// call, as from the destructor, finds nothing to join.
void ScanWatcher::Stop() {
  m_stop.Set();
  if (m_thread.joinable()) m_thread.join();
}

void ScanWatcher::Run() {
  uint32_t error = 0;
  try {
    CLScanFsState state;
    CLMountWait mountWait = m_timeouts.mountWait;
    // The pointer stays valid because the destructor joins the thread before m_stop goes away.
    mountWait.stop = &m_stop;
    state.SetMountWait(mountWait);
    WaitAndWatch(state);
  } catch (const CLAdminDataException& e) {
    error = e.Error();
    LogPrintf("ThreadWaitOnFile: Caught CLAdminDataException; exiting%d\n", static_cast<int>(error));
  } catch (...) {
    LogPrintf("Caught unknown exception; exiting\n");
  }
  CLTracefile::Trace("Drive scan watcher: ended (%u = 0x%x)\n", error, error);
}

void ScanWatcher::WaitAndWatch(CLScanFsState& state) {
  for (;;) {
    const ClStatus status = WaitForEngine(m_timeouts.engineStartMs, m_timeouts.engineQuorumMs, m_stop);
    if (status == CLSTATUS_VORTAN_NOT_RUNNING) return;
    // Other statuses, such as lack of quorum, skip the watch and start the wait afresh, as does a
    // watch that returned without an exception.
    if (status == CLSTATUS_SUCCESS) WatchFolder(state);
    if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) return;
  }
}

void ScanWatcher::WatchFolder(CLScanFsState& state) {
  try {
    if (CLTrevelDrive().GetDriveLetter() == 0) throw CLAdminDataException(kNoPooledDrive);
    // The reference is taken before the watch is set up, so a write between the two still compares
    // as later at the next notification.
    if (!WithFile(state, true, [&] { m_reference = LastWriteTime(state); })) return;
    const platform::UniqueFd notify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!notify || inotify_add_watch(notify.Get(), state.Folder().c_str(), kWatchMask) < 0) {
      throw CLAdminDataException(kCannotWatch);
    }
    CLTracefile::Trace("Drive scan watcher: watching %s\n", state.Folder().c_str());
    while (WaitForChange(notify.Get())) {
      // Zero time-outs ask once without pausing; any answer but success goes back to WaitAndWatch,
      // which waits with the full time-outs.
      if (WaitForEngine(0, 0, m_stop) != CLSTATUS_SUCCESS) return;
      const std::optional<timespec> written = CheckFile(state);
      // Other names in the folder wake the watch too, so only a strictly later write time counts.
      if (written && platform::IsLaterTime(*written, m_reference)) RaiseAlert(state);
    }
  } catch (const CLAdminDataException& e) {
    LogPrintf("WaitForNotificationMessage: Caught CLAdminDataException: %d\n", static_cast<int>(e.Error()));
    throw;
  }
}

bool ScanWatcher::WaitForChange(int inotifyFd) {
  std::array<pollfd, 2> fds = {{{m_stop.PollFd(), POLLIN, 0}, {inotifyFd, POLLIN, 0}}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The stop is looked at first and wins when both descriptors are ready.
    if (fds[0].revents != 0) return false;
    Drain(inotifyFd);
    return true;
  }
}

bool ScanWatcher::WithFile(CLScanFsState& state, bool create, const std::function<void()>& use) {
  for (;;) {
    try {
      state.Open(create);
      use();
      state.Close();
      return true;
    } catch (const CLAdminDataException& e) {
      // The exception may come from Open or from `use`; a file left open is closed before the
      // retry or the rethrow. Since a sharing violation inside `use` also retries, `use` must be
      // fit to run more than once.
      if (state.IsOpen()) state.CloseAfter(0);
      if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) return false;
      if (e.Error() != platform::kErrorSharingViolation) throw;
    }
    if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) return false;
  }
}

std::optional<timespec> ScanWatcher::CheckFile(CLScanFsState& state) {
  std::optional<timespec> written;
  try {
    if (!WithFile(state, false, [&] { written = LastWriteTime(state); })) return std::nullopt;
  } catch (const CLAdminDataException&) {
    // A file that is missing or cannot be read now does not end the watch; the next notification
    // tries again.
    return std::nullopt;
  }
  return written;
}

// The file is attached (loaded) while its time is taken; the alert goes out once it is closed.
void ScanWatcher::RaiseAlert(CLScanFsState& state) {
  bool announced = false;
  const bool attached = WithFile(state, true, [&] {
    CLWithAdminData scope(state, true, 0);
    announced = !state.Message().empty();
    // Moving the reference while the file is open keeps the same write from being announced twice.
    // It also covers this computer's own announcements, which are dropped below.
    if (announced) m_reference = LastWriteTime(state);
  });
  if (!attached || !announced) return;
  if (platform::SameComputerName(state.ComputerName(), platform::ComputerName())) return;
  const ScanAnnouncement announcement{state.ComputerName(), state.UserName(), state.Delay(), state.Message(),
                                      state.Kind()};
  m_alert(ScanAlertText(announcement, std::time(nullptr)));
}
