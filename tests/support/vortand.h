// The stand-in engine run by a test: vortand in a machine root as a child of the test (in the
// foreground, so the test owns it), ready once it serves its device, with its administration
// channel for the test's commands. The binary comes from the VORTAND_BIN compile definition of
// the test program.
// Thread-compatible: callers synchronise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace testsupport {

// A test's engine heartbeats on the loopback unless the test chose its interface: by default the
// engine follows the host's address, which would reach the host's real network.
void KeepHeartbeatOnLoopback(const std::string& root);

class Vortand {
 public:
  // Starts vortand in `root` with its heartbeat kept on the loopback unless configured, behind
  // `wrapper` when given (a command that runs it, such as one that enters a network namespace),
  // and waits until its device and administration sockets answer.
  explicit Vortand(const std::string& root, const std::vector<std::string>& wrapper = {});

  // True once it serves; false when it ended or did not come up in time.
  bool Serving() const { return m_serving; }
  Program& Process() { return *m_process; }
  // Stops it as a system would (SIGTERM) and waits; its exit status.
  int Stop();

  // One administration command; the whole answer, "" when it cannot be reached.
  std::string Admin(const std::string& line) const;
  // The value of the status line that starts with `key` ("phase", "quorum", ...), "" if none.
  std::string StatusValue(const std::string& key) const;

 private:
  std::string m_root;
  std::unique_ptr<Program> m_process;
  bool m_serving = false;
};

// Every registry value the engine of `root` needs so that its heartbeat stays where the test
// wants it: the interface, group and port, and the cloud identifier. Writes through `trevel reg`.
// True when every value was written.
bool ConfigureHeartbeat(const std::string& root, const std::string& interface, const std::string& group,
                        uint32_t port, uint64_t cloudId);

}  // namespace testsupport
