// Watcher: the fault-insertion library's own thread. It re-reads the fault file whenever it
// changes (looked at every 200 ms), arms the armory with it, and runs each call that is new
// since the library was enabled once, in id order, appending its result to the result file. A
// file that cannot be parsed keeps the arming before it and is reported through TclFail1.
// Owned by whoever enables the library: made by EnableTcl, stopped and joined by DisableTcl.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "standins/tcl/armory.h"
#include "wire/fault_abi.h"

namespace tcl {

class Watcher {
 public:
  // Reads the file in `root` now: its faults are armed at once, its calls are history and never
  // run. Borrows `service` and `armory` for the object's lifetime.
  Watcher(std::string root, const TclInterface& service, Armory* armory);
  // Stops the thread after its current call, and reports the cut wire's discards.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  struct Stamp {
    bool exists = false;
    timespec modified{};
    off_t size = 0;
    ino_t inode = 0;
    bool operator==(const Stamp& other) const;
  };

  void Run();
  Stamp Look() const;
  // Arms the file's faults and runs its new calls; false when it cannot be read or parsed.
  void Reload(bool runCalls);
  void RunCall(const CallCommand& call);
  void AppendResult(const std::string& line);

  const std::string m_path;
  const std::string m_resultPath;
  const TclInterface& m_service;
  Armory* m_armory;
  Stamp m_seen;
  uint64_t m_lastCallId = 0;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopping = false;  // guarded by m_lock
  std::thread m_thread;
};

}  // namespace tcl
