// The stand-in driver's device "\\.\PavfsIFS": the socket run/PavfsIFS (mode 0600, root and the
// machine root's owner only), one thread per connection that answers its request frames in
// order. Every control completes at once, so a cancel frame finds nothing to give up.
// Safe for concurrent use: Serve runs on one thread; Stop may come from any.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "platform/thread_group.h"
#include "platform/unique_fd.h"

class PavfsEndpoint {
 public:
  using Log = std::function<void(const std::string&)>;

  // `log` takes the driver's log lines from every connection's thread.
  explicit PavfsEndpoint(Log log) : m_log(std::move(log)) {}
  // Removes the socket; ends and joins every connection.
  ~PavfsEndpoint();
  PavfsEndpoint(const PavfsEndpoint&) = delete;
  PavfsEndpoint& operator=(const PavfsEndpoint&) = delete;

  // Binds the socket; false with *error telling why.
  bool Open(std::string* error);
  // Accepts connections until `stopFd` polls readable.
  void Serve(int stopFd);

 private:
  using Conns = std::list<platform::UniqueFd>;

  void Accept();
  void ServeConnection(Conns::iterator conn);
  void Answer(int fd);

  Log m_log;
  std::string m_path;
  platform::UniqueFd m_listener;
  std::mutex m_lock;
  Conns m_conns;  // guarded by m_lock: each is removed (and closed) by its thread when it ends
  platform::ThreadGroup m_threads;  // Serve's thread only
};
