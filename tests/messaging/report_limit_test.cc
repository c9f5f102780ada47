// The per-source limit of reports about received datagrams: a few a minute per source address,
// the held-back count carried by the next minute's first report, a wrapping tick count, and the
// bounded table.
#include "messaging/report_limit.h"

#include <gtest/gtest.h>

namespace {

DNetAddr Source(uint8_t host, uint16_t port = 7317) {
  return DNetAddr::Inet(6, {192, 0, 2, host}, port);
}

constexpr uint32_t kMinute = DReportLimit::kIntervalMs;
constexpr uint32_t kBurst = DReportLimit::kReportsPerInterval;

// Reports `count` times from `source` at `nowMs`; how many were let through.
uint32_t Admitted(DReportLimit* limit, const DNetAddr& source, uint32_t nowMs, uint32_t count) {
  uint32_t admitted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t heldBack = 0;
    if (limit->Admit(source, nowMs, &heldBack)) ++admitted;
  }
  return admitted;
}

TEST(ReportLimitTest, AFewReportsAMinutePerSourceAndTheHeldBackCountAfter) {
  DReportLimit limit;
  EXPECT_EQ(Admitted(&limit, Source(1), 1000, kBurst + 5), kBurst);
  EXPECT_EQ(Admitted(&limit, Source(1, 9999), 2000, 1), 0u) << "the port is not the source";
  EXPECT_EQ(Admitted(&limit, Source(2), 2000, kBurst), kBurst) << "a minute of its own";
  EXPECT_EQ(Admitted(&limit, Source(1), kMinute + 999, 1), 0u);
  uint32_t heldBack = 0;
  ASSERT_TRUE(limit.Admit(Source(1), kMinute + 1000, &heldBack));
  EXPECT_EQ(heldBack, 7u);
  ASSERT_TRUE(limit.Admit(Source(1), kMinute + 1001, &heldBack));
  EXPECT_EQ(heldBack, 0u) << "the count went with the report before";
  EXPECT_EQ(Admitted(&limit, Source(1), kMinute + 1002, kBurst), kBurst - 2);
}

TEST(ReportLimitTest, TheMinuteIsMeasuredAcrossTheTickCountsWrap) {
  DReportLimit limit;
  const uint32_t beforeWrap = 0xFFFFFFFFu - 1000;
  EXPECT_EQ(Admitted(&limit, Source(1), beforeWrap, kBurst), kBurst);
  EXPECT_EQ(Admitted(&limit, Source(1), beforeWrap + 2000, 1), 0u);  // wrapped, 2 s later
  uint32_t heldBack = 0;
  EXPECT_TRUE(limit.Admit(Source(1), beforeWrap + kMinute, &heldBack));
  EXPECT_EQ(heldBack, 1u);
}

TEST(ReportLimitTest, AFullTableTakesANewSourceOnlyInAPlaceWhoseMinuteHasPassed) {
  DReportLimit limit;
  for (uint8_t host = 0; host < DReportLimit::kMaxSources; ++host) {
    ASSERT_EQ(Admitted(&limit, Source(host), host, 1), 1u);
  }
  EXPECT_EQ(Admitted(&limit, Source(200), 1000, 1), 0u);
  EXPECT_EQ(Admitted(&limit, Source(5), 1000, 1), 1u) << "a listed source keeps its place";
  EXPECT_EQ(Admitted(&limit, Source(200), kMinute, 1), 1u) << "host 0's minute has passed";
  EXPECT_EQ(Admitted(&limit, Source(201), kMinute, 1), 0u) << "host 1's has not";
}

}  // namespace
