// A fresh stand-in engine for every test, in the test program's machine root, whose heartbeat
// stays on the loopback interface on a port of this test program, and counts of the events the
// test made the configuration manager's reporter write.
// Owned by the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/vortanif.h"
#include "tests/support/vortand.h"

namespace enginetest {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Events of `id` reported since the test began; with `request`, only those whose second string
  // names that request (CMEV_CLAPERR).
  size_t EventsSince(uint32_t id, const std::string& request = "") const;
  // The data of the last event `id` reported since the test began.
  std::vector<uint8_t> LastEventData(uint32_t id) const;

  // Loads `vif`, starts it with this node (clid 0.0, an anchor with one vote) in the engine's copy
  // and runs it.
  void StartAndRun(DVortanIf& vif);

  std::unique_ptr<testsupport::Vortand> m_engine;
  size_t m_firstEvent = 0;
};

}  // namespace enginetest
