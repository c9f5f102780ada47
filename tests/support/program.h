// A program of the system run by a test as a real process in the test's machine root, with
// helpers to wait on conditions with deadlines and to read the events it reported.
// Thread-compatible: callers synchronise.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Program {
 public:
  // Starts `path` with `args` and TREVEL_ROOT set to `root`; stderr goes to a file there.
  Program(const std::string& path, const std::string& root, const std::vector<std::string>& args = {});
  // Kills the process if it still runs.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return m_pid; }
  // Waits for the process to end; its exit status (or 128 + signal), -1 at the deadline.
  int WaitExit(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  bool Running();
  void Signal(int sig);
  // Everything the process wrote to stderr so far.
  std::string Stderr() const;

 private:
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_stderrPath;
};

// Polls `condition` until it holds or the deadline passes; returns its last value.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

struct ReportedEvent {
  uint32_t number;
  uint32_t id;
  std::vector<std::string> strings;
  std::vector<uint8_t> data;
};

// A machine root of its own for the running test, below the test program's one: the programs a
// test starts there see nothing of other tests.
std::string FreshMachineRoot();

// Every event in the event log store of `root`, in record order.
std::vector<ReportedEvent> ReadEvents(const std::string& root);

// How many events with `id` the store of `root` holds.
size_t CountEvents(const std::string& root, uint32_t id);

// The events a test's own steps reported: those the test machine root's store gained after Set.
class EventMark {
 public:
  void Set();
  // In record order.
  std::vector<ReportedEvent> Since() const;
  std::vector<uint32_t> IdsSince() const;
  // The first since the mark with `id`.
  std::optional<ReportedEvent> FirstSince(uint32_t id) const;

 private:
  size_t m_count = 0;
};

}  // namespace testsupport
