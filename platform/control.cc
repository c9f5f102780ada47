/*
 * Receives control codes on a datagram socket in the run folder and merges them with stop signals
 * and quit requests into one blocking call, Next. Open takes an instance lock before it touches
 * the socket file, so a second process cannot displace a running one. PostControlCode is the
 * sending side: it writes a code as four bytes, which ReadCode puts together again after checking
 * who sent them.
 */
#include "platform/control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/stop_signals.h"
#include "platform/syscall.h"

namespace platform {
namespace {

std::string EndpointPath(const std::string& className) { return RunDir() + "/" + className; }

// Takes the lock file beside the socket; false with *error when another process holds it.
bool TakeInstanceLock(const std::string& path, UniqueFd* lock, uint32_t* error) {
  // The lock sits on a file of its own because the socket file is unlinked and made anew at each
  // start. It lasts as long as the descriptor is open, so the kernel drops it even when the
  // process is killed.
  UniqueFd fd(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (NoteSysFailure(!fd, "open")) {
    *error = LastWin32Error();
    return false;
  }
  // LOCK_NB makes a second instance fail at once instead of waiting for the first to end.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? kErrorServiceAlreadyRunning : Win32FromErrno(errno);
    return false;
  }
  *lock = std::move(fd);
  return true;
}

// Binds the socket, replacing one that a killed process left behind (we hold the lock now).
bool BindSocket(const std::string& className, const std::string& path, UniqueFd* socketFd,
                uint32_t* error) {
  const UnixAddress addr(RunDir(), className);
  if (!addr.Ok()) {
    *error = kErrorFilenameTooLong;
    return false;
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  unlink(path.c_str());
  // The checks stop at the first failure, so nothing is tried on a descriptor that was not opened.
  // SO_PASSCRED is set before bind, so that datagrams arriving on the path carry the sender's
  // credentials.
  const bool failed =
      NoteSysFailure(!fd, "socket") ||
      NoteSysFailure(setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0, "setsockopt") ||
      NoteSysFailure(bind(fd.Get(), addr.Get(), addr.Size()) != 0, "bind") ||
      NoteSysFailure(chmod(path.c_str(), 0600) != 0, "chmod");
  if (failed) {
    *error = LastWin32Error();
    return false;
  }
  *socketFd = std::move(fd);
  return true;
}

}  // namespace

// Returns null with *error set on failure; what was opened by then is closed as the endpoint is
// destroyed.
std::unique_ptr<ControlEndpoint> ControlEndpoint::Open(const std::string& className,
                                                       uint32_t* error) {
  auto endpoint = std::make_unique<ControlEndpoint>(Token{});
  endpoint->m_path = EndpointPath(className);
  if (!TakeInstanceLock(endpoint->m_path, &endpoint->m_lock, error)) return nullptr;
  if (!BindSocket(className, endpoint->m_path, &endpoint->m_socket, error)) return nullptr;
  endpoint->m_signals = OpenStopSignals();
  endpoint->m_quit = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (NoteSysFailure(!endpoint->m_quit, "eventfd") || !endpoint->m_signals) {
    *error = LastWin32Error();
    return nullptr;
  }
  endpoint->m_trustedUid = MachineRootOwner();
  *error = kErrorSuccess;
  return endpoint;
}

ControlEndpoint::~ControlEndpoint() {
  // m_socket is set only once bind has succeeded, so an endpoint that lost the race for the lock
  // leaves the running process's socket file alone. The members, the lock among them, are released
  // after this body, so the file goes while the lock is still held.
  if (m_socket) unlink(m_path.c_str());
}

void ControlEndpoint::PostQuit() {
  // An eventfd adds up what is written to it and a read resets it to zero, so several quits posted
  // before Next reads them arrive as one.
  const uint64_t one = 1;
  NoteSysFailure(write(m_quit.Get(), &one, sizeof one) != sizeof one, "write");
}

ControlMessage ControlEndpoint::Next() {
  for (;;) {
    // The order is the priority when several are ready: quit, then a stop signal, then a code.
    // What is not read stays pending for the next call.
    pollfd fds[3] = {{m_quit.Get(), POLLIN, 0}, {m_signals.Get(), POLLIN, 0}, {m_socket.Get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      NoteSysFailure(true, "poll");
      return {ControlKind::kFailed, 0};
    }
    uint64_t count;
    if ((fds[0].revents & POLLIN) && read(m_quit.Get(), &count, sizeof count) == sizeof count) {
      return {ControlKind::kQuit, 0};
    }
    signalfd_siginfo info;
    if ((fds[1].revents & POLLIN) && read(m_signals.Get(), &info, sizeof info) == sizeof info) {
      return {ControlKind::kClose, 0};
    }
    uint32_t code;
    // A datagram that ReadCode rejects is consumed and dropped, and the loop goes back to waiting.
    if ((fds[2].revents & POLLIN) && ReadCode(&code)) return {ControlKind::kCode, code};
  }
}

// One datagram; true when it holds exactly a code and comes from a trusted user.
bool ControlEndpoint::ReadCode(uint32_t* code) {
  uint8_t data[8];
  iovec iov{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // With MSG_TRUNC the result is the datagram's real length even when it exceeds the buffer, so
  // one of 12 bytes gives 12 and is rejected.
  const ssize_t n = recvmsg(m_socket.Get(), &msg, MSG_TRUNC);
  if (n != 4 || (msg.msg_flags & MSG_CTRUNC)) return false;
  const cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) return false;
  ucred cred;
  // Copied out because the control buffer's data need not be used as a ucred in place.
  std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
  if (cred.uid != 0 && cred.uid != m_trustedUid) return false;
  *code = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  return true;
}

uint32_t PostControlCode(const std::string& className, uint32_t code) {
  const UnixAddress addr(RunDir(), className);
  if (!addr.Ok()) return kErrorFilenameTooLong;
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (NoteSysFailure(!fd, "socket")) return LastWin32Error();
  // Least significant byte first, whatever the machine's own order: 0x0102 is sent as 02 01 00 00.
  const uint8_t data[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                           static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
  if (sendto(fd.Get(), data, sizeof data, 0, addr.Get(), addr.Size()) == sizeof data) {
    return kErrorSuccess;
  }
  NoteSysFailure(true, "sendto");
  return errno == ECONNREFUSED ? kErrorFileNotFound : LastWin32Error();
}

bool ControlEndpointExists(const std::string& className) {
  const UnixAddress addr(RunDir(), className);
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a datagram socket sends nothing, so the probe does not disturb the receiver; it
  // fails when no socket is bound at the path.
  return addr.Ok() && fd && connect(fd.Get(), addr.Get(), addr.Size()) == 0;
}

}  // namespace platform
