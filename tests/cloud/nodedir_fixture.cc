/*
 * Puts a running engine under each test, empties its directory copy and builds a store on the same
 * engine interface. The helpers then read the two sides separately: the engine through its
 * interface and status text, the registry through its own key. A test can so tell a stored change
 * from one the engine has taken over.
 */
#include "tests/cloud/nodedir_fixture.h"

#include <cstring>

#include "cloud/dirent.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "platform/registry.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/tags.h"
#include "wire/vortan_wire.h"

namespace nodedirtest {

void NodeDirTest::SetUp() {
  EngineTest::SetUp();
  // A fatal failure in the base only returns from the base's SetUp, so without this check the
  // engine would be started on a broken fixture.
  if (HasFatalFailure()) return;
  StartAndRun(m_vif);
  ASSERT_EQ(m_vif.JNodeDirReset(kNodeDirResetEmpty), CLSTATUS_SUCCESS);
  testsupport::PublishTestIdentity(testsupport::TestNode("NODEA", 0, true), kCloud, kCloudId);
  m_store = std::make_unique<DExtNodeDir>(m_vif);
  m_store->SetSyncRequester(&m_sync);
}

void NodeDirTest::TearDown() {
  // The store is null when SetUp ended early, and a test may end while still holding the lock.
  if (m_store && m_store->DbIsMine()) m_store->Unlock();
  m_store.reset();
  // Skipped when the engine never reached the run phase or the test has already shut it down.
  if (m_vif.RunPhase() == PH_RUN) {
    EXPECT_EQ(m_vif.JShutdown(0), CLSTATUS_SUCCESS);
    EXPECT_EQ(m_vif.UnloadEngine(), CLSTATUS_SUCCESS);
  }
  ResetNodeIdentity();
  EngineTest::TearDown();
}

void NodeDirTest::BecomeNonAnchor() {
  testsupport::PublishLocalFacts(testsupport::TestNode("NODEA", 0, false));
}

std::optional<DNodeFacts> NodeDirTest::EngineEntry(DClid clid) {
  DNodeFacts facts;
  if (m_vif.JNodeDirGet(clid, &facts) != CLSTATUS_SUCCESS) return std::nullopt;
  return facts;
}

std::vector<DClid> NodeDirTest::EngineClids() {
  std::vector<DClid> clids(DClid::GROUP_SIZE);
  uint32_t count = 0;
  // Starts from the null identifier with room for a whole group; the resize then drops the unused
  // tail.
  EXPECT_EQ(m_vif.JNodeDirListClids(DClid::Null(), clids, &count), CLSTATUS_SUCCESS);
  clids.resize(count);
  return clids;
}

uint32_t NodeDirTest::EngineInstance() const {
  return static_cast<uint32_t>(std::stoul(m_engine->StatusValue("directory instance")));
}

std::optional<uint32_t> NodeDirTest::StoredInstance() const {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const CLRegValue value = parameters.ReadValue(kDirectoryInstanceValue);
  if (value.type != platform::kRegDword || value.size != 4) return std::nullopt;
  uint32_t instance;
  std::memcpy(&instance, value.data, 4);
  return instance;
}

void NodeDirTest::StoreInstance(uint32_t instance) {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(parameters.WriteDword(kDirectoryInstanceValue, instance));
}

std::vector<std::vector<std::string>> NodeDirTest::EventStrings(uint32_t id) const {
  const auto events = testsupport::ReadEvents(testsupport::TestMachineRoot());
  std::vector<std::vector<std::string>> strings;
  // Starts at the mark, so events already in the store before it are left out.
  for (size_t i = m_firstEvent; i < events.size(); ++i) {
    if (events[i].id == id) strings.push_back(events[i].strings);
  }
  return strings;
}

DConmanMsg NodeDirTest::ReceivedNotice(uint16_t tag, DClid sender, const DNodeFacts& facts) {
  DConmanMsg built = DConmanMsg::Transmit(kNoticeCapacity, tag, sender, 0);
  EXPECT_TRUE(built.AppendString(ELEM_CLOUD_NAME, kCloud));
  EXPECT_TRUE(built.AppendCloudId(ELEM_CLOUD_ID, kCloudId));
  EXPECT_TRUE(built.AppendFacts(ELEM_NODE_FACTS, facts));
  const std::span<const uint8_t> bytes = built.Finish();
  DConmanMsg received = DConmanMsg::Receive(kNoticeCapacity);
  std::memcpy(received.ReceiveBuffer().data(), bytes.data(), bytes.size());
  EXPECT_TRUE(received.ValidateReceivedMessage(bytes.size()));
  return received;
}

// Tries once without waiting. A busy lock is a non-fatal failure, so the test body still runs, and
// m_held keeps the destructor from releasing a lock this object never took.
HeldLock::HeldLock(DExtNodeDir& store) : m_store(store), m_held(store.TryLock()) {
  EXPECT_TRUE(m_held) << "the directory lock is busy";
}

HeldLock::~HeldLock() {
  if (m_held) m_store.Unlock();
}

}  // namespace nodedirtest
