// The once-per-source memory of version reports: repeats, changes, and the bound of 64 sources.
#include "messaging/version_reports.h"

#include <gtest/gtest.h>

namespace {

DNetAddr Source(uint8_t host, uint16_t port = 7317) {
  return DNetAddr::Inet(6, {192, 0, 2, host}, port);
}

TEST(VersionReportsTest, OncePerSourceAndAgainWhenItsVersionChanges) {
  DVersionReports reports;
  EXPECT_TRUE(reports.ShouldReport(Source(1), 0x0104));
  EXPECT_FALSE(reports.ShouldReport(Source(1), 0x0104));
  EXPECT_FALSE(reports.ShouldReport(Source(1, 9999), 0x0104)) << "the port is not the source";
  EXPECT_TRUE(reports.ShouldReport(Source(1), 0x0105));
  // Going back to 0x0104 counts as a change: a source's latest version is compared, not the set of
  // versions it has ever shown.
  EXPECT_TRUE(reports.ShouldReport(Source(1), 0x0104));
  EXPECT_TRUE(reports.ShouldReport(Source(2), 0x0104));
}

TEST(VersionReportsTest, SourcesBeyondTheListGoUnreportedButListedOnesStillChange) {
  DVersionReports reports;
  // Hosts 0 to 63 fill the list, each reported as new.
  for (uint8_t host = 0; host < DVersionReports::kMaxEntries; ++host) {
    EXPECT_TRUE(reports.ShouldReport(Source(host), 0x0104));
  }
  EXPECT_FALSE(reports.ShouldReport(Source(200), 0x0104));
  // The refused host is asked about twice to show that the first refusal did not store it. Host
  // 63, the last one admitted, is still tracked and reports its new version.
  EXPECT_FALSE(reports.ShouldReport(Source(200), 0x0104));
  EXPECT_TRUE(reports.ShouldReport(Source(63), 0x0102));
}

}  // namespace
