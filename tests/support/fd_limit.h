// NoNewFds: while it lives, the process cannot open another file descriptor (RLIMIT_NOFILE soft
// limit 0), so every open, eventfd or socket fails with EMFILE as on a process out of handles.
// Owned by the test's thread; no other thread of the test may need a new descriptor meanwhile.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace testsupport {

class NoNewFds {
 public:
  NoNewFds() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit none = m_saved;
    none.rlim_cur = 0;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  }
  ~NoNewFds() { setrlimit(RLIMIT_NOFILE, &m_saved); }
  NoNewFds(const NoNewFds&) = delete;
  NoNewFds& operator=(const NoNewFds&) = delete;

 private:
  rlimit m_saved;
};

}  // namespace testsupport
