// GenerateReport calls made in process on the server's own AST object, with this node's part of
// each report held at a gate: a flood of calls waits on the report queue, not on threads of its
// own, and is answered by at most two reports.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "diagserver/objects/ast.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/report/sequential_stream.h"
#include "diagserver/typelib.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"

namespace harrowd {
namespace {

// Holds every node part of a report until it is opened, counting the parts asked for.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;  // guarded by mu
  int dumps = 0;      // guarded by mu
};

// This node's AST as a report sees it: its DumpData waits at the gate (on the report's thread).
class GatedDumper final : public wire::CLDumpData::Server {
 public:
  explicit GatedDumper(Gate* gate) : gate_(gate) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData}, thisCap());
  }
  kj::Promise<void> dumpData(DumpDataContext context) override {
    std::unique_lock lock(gate_->mu);
    ++gate_->dumps;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [this] { return gate_->open; });
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  Gate* gate_;
};

size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

class ReportQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSequentialStreamClass(com::ClassTable::Process());
    com::ClassTable::Process().Register(CLSID_AST, [this] {
      return com::wire::Unknown::Client(kj::heap<GatedDumper>(&gate_));
    });
  }

  // Waits until a node part has been asked for; false when none came within the deadline.
  bool ReportStarted() {
    std::unique_lock lock(gate_.mu);
    return gate_.changed.wait_for(lock, std::chrono::minutes(1), [this] { return gate_.dumps > 0; });
  }

  void OpenGate() {
    std::lock_guard lock(gate_.mu);
    gate_.open = true;
    gate_.changed.notify_all();
  }

  Gate gate_;
};

TEST_F(ReportQueueTest, AThousandCallsWaitOnTheQueueAndAreAnsweredByAtMostTwoReports) {
  constexpr int kCalls = 1000;
  constexpr size_t kThreadsAllowed = 2;  // the queue's own, and one to spare
  com::Apartment& apartment = com::Apartment::Current();
  wire::AstObject::Client ast = NewHostAst();
  const size_t before = ThreadCount();
  kj::Vector<kj::Promise<com::HRESULT>> answers;
  for (int call = 0; call < kCalls; ++call) {
    auto request = ast.generateReportRequest();
    request.setAllNodes(0);
    answers.add(apartment.CallLater(request.send(), 10 * kj::MINUTES));
  }
  apartment.WaitScope().poll();  // every call has reached the object
  ASSERT_TRUE(ReportStarted());
  const size_t during = ThreadCount();
  OpenGate();
  EXPECT_LE(during, before + kThreadsAllowed) << "threads went from " << before << " to " << during;

  kj::Array<com::HRESULT> results;
  ASSERT_EQ(apartment.Await(kj::joinPromises(answers.releaseAsArray()), &results, 10 * kj::MINUTES), com::S_OK);
  for (com::HRESULT hr : results) ASSERT_EQ(hr, com::S_OK);
  std::lock_guard lock(gate_.mu);
  EXPECT_GE(gate_.dumps, 1);
  EXPECT_LE(gate_.dumps, 2) << "calls that came while a report waited did not join it";
}

}  // namespace
}  // namespace harrowd
