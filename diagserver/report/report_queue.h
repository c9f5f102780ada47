// The technical reports that callers ask for through GenerateReport, made one at a time on the
// queue's one thread. A request that comes while a report waits to start joins that report (which
// then covers every node if any of its requests asked for that), so that however many calls come,
// one report runs, at most one waits, and no call costs a thread. Each request resolves once a
// report begun after it was asked for has been made.
// Safe for concurrent use; the promise of Request belongs to the calling thread's event loop.
#pragma once

#include <kj/async.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace harrowd {

class ReportQueue {
 public:
  static ReportQueue& Process();

  ReportQueue();
  // Waits for the report that runs, if any; requests still waiting are let go unanswered.
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // `allNodes` as GenerateReport takes it (only its low byte counts).
  kj::Promise<void> Request(short allNodes);

 private:
  void Serve();

  std::mutex mu_;
  std::condition_variable asked_;
  // Guarded by mu_:
  bool stopping_ = false;
  bool waiting_ = false;         // a report is asked for and not begun
  bool waitingAllNodes_ = false;
  std::vector<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> askers_;  // of the waiting report
  std::thread thread_;  // started by the first request
};

}  // namespace harrowd
