// The drive-scan alert's text, in a fixed time zone: each kind of message, the two time formats
// and the start time a delay gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "diagserver/scan/scan_alert.h"

namespace {

// Tuesday 5 March 2024, 09:05:00 UTC.
constexpr time_t kNow = 1709629500;

// The expected texts hold only in UTC with the fixed clock value, so every test sets the zone
// again before it formats a time.
class ScanAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // The C library may keep the zone it read earlier, so the changed variable is applied
    // explicitly.
    tzset();
  }

  // The delay is in seconds: the default 600 moves the start from 9:05 to 9:15.
  static std::string Text(int32_t kind, const std::string& message, int32_t delay = 600) {
    return ScanAlertText(ScanAnnouncement{"NODE2", "ann", delay, message, kind}, kNow);
  }
};

TEST_F(ScanAlertTest, TheTimesDropLeadingZeros) {
  EXPECT_EQ(LocalTimeText(kNow, kScanNowFormat), "9:05 AM on Tuesday March 5");
  EXPECT_EQ(LocalTimeText(kNow + 600, kScanStartFormat), "9:15 AM");
}

TEST_F(ScanAlertTest, EachKindMakesItsText) {
  // Kind 0 fills in all four placeholders, kind 1 leaves %4 as it stands, kind 2 passes the
  // message through untouched, and a kind outside 0 to 2 gives an empty text.
  const struct {
    int32_t kind;
    const char* message;
    const char* text;
  } cases[] = {
      {0, "%1 on %2 at %3 starts %4", "ann on NODE2 at 9:05 AM on Tuesday March 5 starts 9:15 AM"},
      {1, "%1 on %2 at %3 starts %4", "ann on NODE2 at 9:05 AM on Tuesday March 5 starts %4"},
      {2, "%1 on %2 stays %n as stored", "%1 on %2 stays %n as stored"},
      {3, "%1 of an unknown kind", ""},
      {-1, "%1 of an unknown kind", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.kind, c.message), c.text) << c.kind;
}

TEST_F(ScanAlertTest, TheServersAnnouncementSaysWhenTheScanStarts) {
  EXPECT_EQ(Text(0, kScanAnnouncementText),
            "User ann on NODE2  initiated a scan of the trevel drive at 9:05 AM on Tuesday March 5.\n"
            " The scan will start at 9:15 AM.  Please close all applications that are using the trevel drive.");
  // 9:05 plus 10800 seconds crosses noon, where the hour must read 12 PM.
  EXPECT_NE(Text(0, "%4", 3 * 3600).find("12:05 PM"), std::string::npos) << "three hours later";
}

}  // namespace
