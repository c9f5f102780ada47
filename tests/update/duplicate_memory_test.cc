/*
 * Checks the memory that answers a repeated request with the status already recorded for it. The
 * memory reads the time through a function given by the fixture, so the tests age records by
 * adding milliseconds to m_now instead of waiting. A request is matched by sequence, command,
 * requester address and node name, and a record lasts 30 seconds.
 */
#include "update/duplicate_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "service/status.h"

namespace {

const DNetAddr kRequester = DNetAddr::Inet(6, {192, 0, 2, 7}, 40001);

class DuplicateMemoryTest : public ::testing::Test {
 protected:
  DDuplicateMemory m_memory{[this] { return m_now; }};
  uint32_t m_now = 1000;
};

DDuplicateMemory::Request Join(uint32_t sequence, const char* name = "NODEB",
                               const DNetAddr& from = kRequester) {
  return {.sequence = sequence, .command = 1, .requester = from, .nodeName = name};
}

TEST_F(DuplicateMemoryTest, RepeatGetsTheRecordedStatusOnlyForTheSameRequest) {
  m_memory.Record(Join(5), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(m_memory.Find(Join(5)), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(m_memory.Find(Join(5, "nodeb")), CLSTATUS_ALREADYMEMBER)
      << "names compare without case";

  struct Case {
    const char* what;
    DDuplicateMemory::Request request;
  };
  DDuplicateMemory::Request otherCommand = Join(5);
  otherCommand.command = 2;
  // Each entry differs from the recorded request in one field only, so a wrong match names the
  // field that was not compared.
  const Case differing[] = {
      {"sequence", Join(6)},
      {"command", otherCommand},
      {"name", Join(5, "NODEC")},
      {"port", Join(5, "NODEB", DNetAddr::Inet(6, {192, 0, 2, 7}, 40002))},
      {"address", Join(5, "NODEB", DNetAddr::Inet(6, {192, 0, 2, 8}, 40001))},
      {"address length", Join(5, "NODEB", DNetAddr::Inet(8, {192, 0, 2, 7}, 40001))},
  };
  for (const Case& c : differing) EXPECT_FALSE(m_memory.Find(c.request)) << c.what;
}

TEST_F(DuplicateMemoryTest, ForgetsAfterThirtySeconds) {
  m_memory.Record(Join(5), CLSTATUS_SUCCESS);
  // Request 5 is recorded at 1000 and request 6 at 11000. At 31000 the first is exactly 30000 old
  // and kept, at 31001 it is gone; at 41001 the second is 30001 old and goes too.
  m_now += 10'000;
  m_memory.Record(Join(6), CLSTATUS_SUCCESS);
  m_now += 20'000;
  EXPECT_EQ(m_memory.Find(Join(5)), CLSTATUS_SUCCESS) << "exactly 30 s old is still remembered";
  m_now += 1;
  EXPECT_FALSE(m_memory.Find(Join(5)));
  EXPECT_EQ(m_memory.Find(Join(6)), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_memory.Size(), 1u);
  m_now += 10'000;
  EXPECT_EQ(m_memory.Size(), 0u);
}

TEST_F(DuplicateMemoryTest, AgesAcrossTheWrapOfTheTickCount) {
  m_now = 0xFFFF'F000;
  m_memory.Record(Join(5), CLSTATUS_BUSY);
  // 0xFFFFF000 is 4096 ticks short of the wrap, so the clock now reads 15904. Unsigned subtraction
  // still gives an age of 20000; comparing the two readings directly would not.
  m_now += 20'000;  // wraps
  EXPECT_EQ(m_memory.Find(Join(5)), CLSTATUS_BUSY);
  m_now += 11'000;
  EXPECT_FALSE(m_memory.Find(Join(5)));
}

}  // namespace
