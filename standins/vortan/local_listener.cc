/*
 * Binds a stream socket at a path in the run folder and hands out its connections once the user at
 * the other end has been checked. Open stores the descriptor only after every step has succeeded,
 * and the destructor removes the path only when a descriptor is held.
 */
#include "standins/vortan/local_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "platform/local_socket.h"

bool LocalListener::Open(const std::string& name, std::string* error) {
  m_path = platform::RunDir() + "/" + name;
  const platform::UnixAddress addr(platform::RunDir(), name);
  if (!addr.Ok()) {
    *error = m_path + ": path too long";
    return false;
  }
  // A socket file left at the path would make bind fail with EADDRINUSE, even with no process
  // listening on it.
  unlink(m_path.c_str());
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || bind(fd.Get(), addr.Get(), addr.Size()) != 0 || chmod(m_path.c_str(), 0600) != 0 ||
      listen(fd.Get(), SOMAXCONN) != 0) {
    *error = m_path + ": " + std::strerror(errno);
    return false;
  }
  m_fd = std::move(fd);
  return true;
}

LocalListener::~LocalListener() {
  if (m_fd) unlink(m_path.c_str());
}

platform::UniqueFd LocalListener::Accept() {
  platform::UniqueFd conn(accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  uid_t uid = 0;
  if (!conn || !platform::PeerUser(conn.Get(), &uid) || !platform::IsTrustedUser(uid)) return {};
  return conn;
}
