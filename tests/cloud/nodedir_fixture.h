// A node directory store on a real stand-in engine for every test: the engine runs with an empty
// copy of the directory, this node is the anchor NODEA (0.0) of the cloud "Sales", and helpers
// show the engine's copy, the stored instance, the events reported and the notices as received.
// Owned by the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/xnodedir.h"
#include "tests/support/engine_fixture.h"
#include "wire/protocol.h"

namespace nodedirtest {

inline constexpr char kCloud[] = "Sales";
inline constexpr DCloudId kCloudId{0x01D24A6B00001234};

// Counts the synchronisations asked for.
class CountingSync final : public DDirSyncRequester {
 public:
  bool RequestSync(uint32_t targetInstance) override {
    m_lastTarget.store(targetInstance);
    ++m_count;
    return true;
  }
  int Count() const { return m_count.load(); }
  uint32_t LastTarget() const { return m_lastTarget.load(); }

 private:
  std::atomic<int> m_count{0};
  std::atomic<uint32_t> m_lastTarget{0xFFFFFFFF};
};

class NodeDirTest : public enginetest::EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // This node keeps no directory of its own from now on.
  void BecomeNonAnchor();

  // The engine's record of `clid`; nothing when it has none.
  std::optional<DNodeFacts> EngineEntry(DClid clid);
  // The identifiers in the engine's copy, in its order.
  std::vector<DClid> EngineClids();
  uint32_t EngineInstance() const;
  // "DirectoryInstance" as stored; nothing when it is missing or not a REG_DWORD.
  std::optional<uint32_t> StoredInstance() const;
  void StoreInstance(uint32_t instance);

  // The strings of each event `id` reported since the test began.
  std::vector<std::vector<std::string>> EventStrings(uint32_t id) const;

  // A notice as the request thread hands it over: received and validated.
  static DConmanMsg ReceivedNotice(uint16_t tag, DClid sender, const DNodeFacts& facts);

  DVortanIf m_vif;
  std::unique_ptr<DExtNodeDir> m_store;
  CountingSync m_sync;
};

// The store's lock for one scope, taken on construction; the test fails when it is busy.
class HeldLock {
 public:
  explicit HeldLock(DExtNodeDir& store);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  DExtNodeDir& m_store;
  bool m_held;
};

}  // namespace nodedirtest
