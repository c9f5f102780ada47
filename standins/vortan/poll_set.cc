/*
 * Runs one poll pass over two parallel vectors, in which a descriptor and its handler share an
 * index.
 */
#include "standins/vortan/poll_set.h"

#include <cerrno>

void PollSet::Add(int fd, short events, Handler handler) {
  m_fds.push_back({fd, events, 0});
  m_handlers.push_back(std::move(handler));
}

bool PollSet::Run(int timeoutMs) {
  const int n = poll(m_fds.data(), m_fds.size(), timeoutMs);
  // errno is read before the handlers run, as they may overwrite it.
  const bool ok = n >= 0 || errno == EINTR;
  for (size_t i = 0; n > 0 && i < m_fds.size(); ++i) {
    if (m_fds[i].revents != 0) m_handlers[i](m_fds[i].revents);
  }
  m_fds.clear();
  m_handlers.clear();
  return ok;
}
