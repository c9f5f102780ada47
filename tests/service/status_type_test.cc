// ClStatus: the kinds that share the 32 bits are told apart by form, the raw code survives every
// constructor unchanged, and a status prints and reads as the code it carries.
#include "service/status_type.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "service/status.h"
#include "service/statustext.h"

namespace {

// The top bits decide the kind. In 0xE6660003 the leading E holds severity 3 and the customer bit,
// followed by facility 0x666; 0xC6660003 differs only in lacking that bit and belongs to no kind.
// In these rows at most one of success, ours and win32 is true, and socket comes only together
// with win32.
TEST(ClStatusType, KindsAreToldApartByForm) {
  struct Case {
    const char* what;
    ClStatus status;
    // The raw value expected from Code(), and also the input for building the same status again
    // through FromCode.
    uint32_t code;
    bool success;
    bool ours;
    // False for code 0, which counts as success even when it was made by Win32(0).
    bool win32;
    // Marks a range inside the Win32 numbers: 11100 still belongs to it, 11101 is plain Win32
    // again.
    bool socket;
  } cases[] = {
      {"success", CLSTATUS_SUCCESS, 0, true, false, false, false},
      {"default", ClStatus(), 0, true, false, false, false},
      {"Win32 0", ClStatus::Win32(0), 0, true, false, false, false},
      {"informational", CLSTATUS_PENDING, 0x66660001, false, true, false, false},
      {"warning", CLSTATUS_ALREADY_CHANGED, 0xA6660022, false, true, false, false},
      {"error", CLSTATUS_TIMEOUT, 0xE6660003, false, true, false, false},
      {"named error", ClStatus::Error(0x4D), 0xE666004D, false, true, false, false},
      {"Win32", ClStatus::Win32(1056), 1056, false, false, true, false},
      {"socket", ClStatus::Socket(10054), 10054, false, false, true, true},
      {"last socket number", ClStatus::Win32(11100), 11100, false, false, true, true},
      {"past the socket numbers", ClStatus::Win32(11101), 11101, false, false, true, false},
      {"largest Win32", ClStatus::Win32(0xFFFF), 0xFFFF, false, false, true, false},
      // Without the customer bit, facility 0x666 is not ours.
      {"no customer bit", ClStatus::FromCode(0xC6660003), 0xC6660003, false, false, false, false},
      {"another facility", ClStatus::FromCode(0xE6670003), 0xE6670003, false, false, false, false},
      {"all ones", ClStatus::FromCode(0xFFFFFFFF), 0xFFFFFFFF, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.Code(), c.code) << c.what;
    EXPECT_EQ(c.status.IsSuccess(), c.success) << c.what;
    EXPECT_EQ(c.status.IsClStatus(), c.ours) << c.what;
    EXPECT_EQ(c.status.IsWin32(), c.win32) << c.what;
    EXPECT_EQ(c.status.IsSocket(), c.socket) << c.what;
    EXPECT_EQ(ClStatus::FromCode(c.code), c.status) << c.what;  // the bits round-trip
  }
}

// How a status was made plays no part in the comparison: Error(0x03) gives 0xE6660003 and equals
// CLSTATUS_TIMEOUT. CLSTATUS_PENDING is 0x66660001 and Error(0x01) is 0xE6660001, so they differ
// in severity alone. CLSTATUS_OK is not the zero status.
TEST(ClStatusType, EqualOnlyWithTheSameCode) {
  struct Case {
    ClStatus a;
    ClStatus b;
    bool equal;
  } cases[] = {
      {CLSTATUS_SUCCESS, ClStatus::Win32(0), true},
      {CLSTATUS_TIMEOUT, ClStatus::Error(0x03), true},
      {CLSTATUS_TIMEOUT, CLSTATUS_CMTIMEOUT, false},
      // The same code under another severity is another status.
      {CLSTATUS_PENDING, ClStatus::Error(0x01), false},
      {ClStatus::Socket(10054), ClStatus::Win32(10054), true},
      {CLSTATUS_OK, CLSTATUS_SUCCESS, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " " << c.b;
    // Checked apart from == so that the two operators can't drift into contradicting each other.
    EXPECT_EQ(c.a != c.b, !c.equal) << c.a << " " << c.b;
  }
}

// The printed name and the text come from different sources. 1056 has no name and prints as
// UnknownStatus, yet its text is found. 0xE66600FF has neither, so its text is the number itself.
// The printed code is padded to eight hex digits: 1056 appears as 0x00000420.
TEST(ClStatusType, PrintsItsNameAndCodeAndReadsAsItsText) {
  struct Case {
    ClStatus status;
    const char* printed;
    const char* text;
  } cases[] = {
      {CLSTATUS_SUCCESS, "CLSTATUS_SUCCESS (0x00000000)", "The operation completed successfully."},
      {CLSTATUS_TIMEOUT, "CLSTATUS_TIMEOUT (0xe6660003)", "The operation timed out."},
      {ClStatus::Win32(1056), "UnknownStatus (0x00000420)",
       "An instance of the service is already running."},
      {ClStatus::Socket(10054), "UnknownStatus (0x00002746)", "The connection was reset by the peer."},
      {ClStatus::FromCode(0xE66600FF), "UnknownStatus (0xe66600ff)",
       "Error = 3865444607 (0xe66600ff)"},
  };
  for (const Case& c : cases) {
    std::ostringstream printed;
    printed << c.status;
    EXPECT_EQ(printed.str(), c.printed);
    EXPECT_STREQ(StatusText(c.status).Text(), c.text) << c.printed;
  }
}

// The constants are usable where only constant expressions are.
static_assert(CLSTATUS_LOCK_TIMED_OUT.Code() == 0xE66600D0);
// A failure in these lines stops the build instead of failing a test, and so does a constructor or
// query that is no longer constexpr.
static_assert(CLSTATUS_LOCK_TIMED_OUT.IsClStatus() && !CLSTATUS_LOCK_TIMED_OUT.IsWin32());
static_assert(ClStatus::Socket(10038).IsSocket() && ClStatus::Socket(10038).Code() == 10038);
static_assert(CLSTATUS_SUCCESS == ClStatus());

}  // namespace
