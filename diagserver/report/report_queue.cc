#include "diagserver/report/report_queue.h"

#include "diagserver/report/techreport_subsystem.h"

namespace harrowd {

ReportQueue& ReportQueue::Process() {
  static ReportQueue queue;
  return queue;
}

// The subsystem is made first, so that it outlives the thread that reports through it.
ReportQueue::ReportQueue() { static_cast<void>(TechReportSubsystem().Get()); }

ReportQueue::~ReportQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  asked_.notify_all();
  if (thread_.joinable()) thread_.join();
}

kj::Promise<void> ReportQueue::Request(short allNodes) {
  auto answer = kj::newPromiseAndCrossThreadFulfiller<void>();
  {
    std::lock_guard lock(mu_);
    waiting_ = true;
    waitingAllNodes_ = waitingAllNodes_ || (allNodes & 0xFF) != 0;
    askers_.push_back(kj::mv(answer.fulfiller));
    if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  }
  asked_.notify_one();
  return kj::mv(answer.promise);
}

// Takes the waiting report with everyone who asked for it, so that later requests wait for the
// next one, makes it, and answers them.
void ReportQueue::Serve() {
  std::unique_lock lock(mu_);
  while (true) {
    asked_.wait(lock, [this] { return stopping_ || waiting_; });
    if (stopping_) return;
    const short allNodes = waitingAllNodes_ ? 1 : 0;
    std::vector<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> askers = kj::mv(askers_);
    askers_.clear();
    waiting_ = false;
    waitingAllNodes_ = false;
    lock.unlock();
    TechReportSubsystem().Get().GenerateTechnicalReport(allNodes, "GenerateReport, asked by a client");
    for (auto& asker : askers) asker->fulfill();
    askers.clear();
    lock.lock();
  }
}

}  // namespace harrowd
