// The CMCTRL_DIRINSTANCE work item: the stored instance advanced and the engine's copy reloaded
// under the directory lock, a busy lock answered by the same item 500 ms later, and nothing once a
// stop has been requested; the control code queues it only while the service runs.
#include "cloud/dirinstance_item.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cairnd/conman.h"
#include "client/dirlock.h"
#include "cloud/dirent.h"
#include "common/regkey.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "service/status.h"
#include "tests/cloud/nodedir_fixture.h"
#include "tests/support/test_nodes.h"

namespace nodedirtest {
namespace {

using testsupport::TestNode;

class DirInstanceItemTest : public NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(WriteEntry(TestNode("NODEB", 1, false), true), CLSTATUS_SUCCESS);
    StoreInstance(41);
  }

  void Post() { ASSERT_TRUE(DDirInstanceItem::Post(*m_store, m_queue, m_stop, 0)); }
  // Runs every item that is due now, as the main loop does.
  int RunDue() {
    int ran = 0;
    while (std::unique_ptr<DWorkItem> item = m_queue.Dequeue()) {
      item->Run();
      ++ran;
    }
    return ran;
  }
  void HoldForAnotherProgram() {
    CLRegKey lock("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE);
    ASSERT_TRUE(lock.WriteString("Owner", "trevel"));
    ASSERT_TRUE(lock.WriteString("FromNode", platform::ComputerName().c_str()));
  }

  uint32_t m_now = 1000;
  DWorkQueue m_queue{[this] { return m_now; }};
  std::atomic<bool> m_stop{false};
};

TEST_F(DirInstanceItemTest, TheItemAdvancesTheInstanceAndReloadsTheEngine) {
  Post();
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(StoredInstance(), 42u);
  EXPECT_EQ(EngineInstance(), 42u);
  EXPECT_EQ(EngineClids(), std::vector<DClid>{DClid::FromValue(1)}) << "the copy is the registry's";
  EXPECT_EQ(m_queue.NextTimeout(), platform::kInfinite) << "done, nothing left behind";
  EXPECT_FALSE(m_store->DbIsMine());
}

TEST_F(DirInstanceItemTest, ABusyLockBringsTheItemBackHalfASecondLater) {
  HoldForAnotherProgram();
  Post();
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(StoredInstance(), 41u);
  EXPECT_EQ(m_queue.NextTimeout(), DDirInstanceItem::kRetryDelay);
  m_now += DDirInstanceItem::kRetryDelay - 1;
  EXPECT_EQ(RunDue(), 0);
  m_now += 1;
  EXPECT_EQ(RunDue(), 1) << "still busy: once more";
  EXPECT_EQ(m_queue.NextTimeout(), DDirInstanceItem::kRetryDelay);

  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  m_now += DDirInstanceItem::kRetryDelay;
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(StoredInstance(), 42u);
  EXPECT_EQ(EngineInstance(), 42u);
  EXPECT_EQ(m_queue.NextTimeout(), platform::kInfinite);
}

TEST_F(DirInstanceItemTest, AfterAStopRequestAnItemDoesNothing) {
  Post();
  m_stop = true;
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(StoredInstance(), 41u);

  // An item waiting for a busy lock gives up as well.
  m_stop = false;
  HoldForAnotherProgram();
  Post();
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  m_stop = true;
  m_now += DDirInstanceItem::kRetryDelay;
  EXPECT_EQ(RunDue(), 1);
  EXPECT_EQ(StoredInstance(), 41u);
  EXPECT_EQ(EngineInstance(), 0u);
  EXPECT_EQ(m_queue.NextTimeout(), platform::kInfinite);
}

// The code is masked with 0x8F: 0x90 and 0xC0 are 0x80 too.
TEST(DirInstanceControl, TheCodeQueuesAnItemUntilAStopIsRequested) {
  while (g_workQueue.Dequeue()) {
  }
  DConmanSvc svc;
  for (uint32_t code : {0x80u, 0x90u, 0xC0u}) {
    uint32_t state = kServiceNoChange;
    EXPECT_TRUE(svc.UserControl(code, &state)) << code;
    EXPECT_EQ(state, kServiceNoChange);
  }
  EXPECT_EQ(g_workQueue.ReadyCount(), 3u);
  EXPECT_FALSE(svc.StopRequested());

  uint32_t state = kServiceNoChange;
  ASSERT_TRUE(svc.UserControl(CMCTRL_STOP, &state));
  EXPECT_FALSE(svc.UserControl(CMCTRL_DIRINSTANCE, &state));
  EXPECT_EQ(g_workQueue.ReadyCount(), 3u);
  // The queued items see the stop and do nothing (the process's store is never locked).
  while (std::unique_ptr<DWorkItem> item = g_workQueue.Dequeue()) item->Run();
  EXPECT_EQ(g_workQueue.NextTimeout(), platform::kInfinite);
}

}  // namespace
}  // namespace nodedirtest
