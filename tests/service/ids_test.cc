// The status and event numbering every program shares: the name tables must hold exactly the
// codes the other programs and the engine use, in the order the tray program shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "service/events.h"
#include "service/status.h"

namespace {

// Pins the numeric status and event codes and the row order of the two name tables, so that an
// accidental renumbering or reordering fails. The status tests walk g_statusNames, whose first and
// last rows are special cases, and try the lookup by code. The event tests walk g_eventNameTable
// three ways: by group against kGroups, row against previous row, and row by row for severity,
// flag and uniqueness. They only read the tables and can run in any order, but a deliberate change
// to a table needs the matching expectation changed here.
TEST(StatusNames, ValuesCarryTheirSeverityPrefix) {
  struct Case {
    ClStatus value;
    uint32_t expected;
  } cases[] = {
      {CLSTATUS_SUCCESS, 0},
      {CLSTATUS_PENDING, 0x66660001},
      {CLSTATUS_INTEGRITY_DID_NO_WORK, 0x666600E5},
      {CLSTATUS_ALREADY_CHANGED, 0xA6660022},
      {CLSTATUS_INTEG_SETUP_IN_PROGRESS, 0xA66600E7},
      {CLSTATUS_TIMEOUT, 0xE6660003},
      {CLSTATUS_STRUCTURE_MISMATCH, 0xE666009F},
      {CLSTATUS_INTEG_MULTIPLE_SESSIONS, 0xE66600EC},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.Code(), c.expected);
  // Leaves out the first and last rows, since 0 and 0xFFFFFFFF carry none of the three prefixes.
  for (size_t i = 1; i + 1 < kStatusNameRows; ++i) {
    const uint32_t prefix = g_statusNames[i].value.Code() & 0xFFFF0000;
    EXPECT_TRUE(prefix == 0x66660000 || prefix == 0xA6660000 || prefix == 0xE6660000)
        << g_statusNames[i].name;
  }
}

TEST(StatusNames, AscendingUniqueCodesEndedByUnknown) {
  // Success, 221 ordinary statuses and the closing UnknownStatus row; adding a status means
  // raising this number.
  ASSERT_EQ(kStatusNameRows, 223u);
  EXPECT_STREQ(g_statusNames[0].name, "CLSTATUS_SUCCESS");
  for (size_t i = 1; i + 1 < kStatusNameRows; ++i) {
    // Only the low 16 bits are ordered, because the prefix varies with severity: 0xE6660003 comes
    // before 0xA6660022, as 3 < 0x22. The strict comparison also rules out repeated codes.
    EXPECT_LT(g_statusNames[i - 1].value.Code() & 0xFFFF, g_statusNames[i].value.Code() & 0xFFFF)
        << g_statusNames[i].name;
    EXPECT_EQ(std::strncmp(g_statusNames[i].name, "CLSTATUS_", 9), 0);
  }
  EXPECT_STREQ(g_statusNames[kStatusNameRows - 1].name, "UnknownStatus");
  EXPECT_EQ(g_statusNames[kStatusNameRows - 1].value.Code(), 0xFFFFFFFFu);
}

TEST(StatusNames, NameLookup) {
  EXPECT_STREQ(StatusName(ClStatus()), "CLSTATUS_SUCCESS");
  EXPECT_STREQ(StatusName(CLSTATUS_NODEDIR_BUSY), "CLSTATUS_NODEDIR_BUSY");
  EXPECT_STREQ(StatusName(CLSTATUS_LDC_INDEX_REPAIR), "CLSTATUS_LDC_INDEX_REPAIR");
  EXPECT_STREQ(StatusName(ClStatus::FromCode(0xFFFFFFFF)), "UnknownStatus");
  // A valid prefix is not enough: a code without a row gets the same fallback name, and so does
  // the Win32 error below.
  EXPECT_STREQ(StatusName(ClStatus::FromCode(0xE66600FF)), "UnknownStatus");
  EXPECT_STREQ(StatusName(ClStatus::Win32(1056)), "UnknownStatus");
}

// The two identifiers are those of the group's first and last rows, not its smallest and largest:
// LRCEV_ runs from 0xC0040258 to 0x8004025A because the severity bits differ.
struct GroupShape {
  const char* prefix;
  size_t rows;
  uint32_t firstId;
  uint32_t lastId;
};

// Groups in table order with their first and last identifiers.
constexpr GroupShape kGroups[] = {
    {"CMEV_", 89, 0x40040064, 0x800400C9},     {"PAVFSEV_", 102, 0x40000064, 0xC000010F},
    {"LDCEV_", 15, 0xC004012C, 0xC004013A},    {"COMMGREV_", 15, 0xC0040190, 0x8004019E},
    {"RFIEV_", 11, 0xC00401F4, 0xC00401FE},    {"LRCEV_", 3, 0xC0040258, 0x8004025A},
    {"LSEV_", 21, 0x400402BC, 0x800402D0},     {"POOLEV_", 1, 0xC0040320, 0xC0040320},
    {"FLOWSCEDEV_", 1, 0xC0040384, 0xC0040384}, {"DRVEV_", 5, 0xC00403E8, 0xC00403EC},
    {"HBEV_", 23, 0x4004044C, 0xC0040462},     {"GDDEV_", 5, 0x400404B0, 0x400404B4},
};

bool HasPrefix(const char* name, const char* prefix) {
  // A name shorter than the prefix is no match, since the comparison stops at its terminator.
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

TEST(EventNameTable, GroupsInOrderWithTheirCountsAndEnds) {
  // Carries on from group to group, so a group that is out of order or split in two fails its row
  // count.
  size_t row = 0;
  for (const GroupShape& g : kGroups) {
    SCOPED_TRACE(g.prefix);
    const size_t first = row;
    while (row < kEventNameRows && HasPrefix(g_eventNameTable[row].name, g.prefix)) ++row;
    // Must be fatal: an empty group would leave `row` equal to `first`, and row - 1 below would
    // point outside the group.
    ASSERT_EQ(row - first, g.rows);
    EXPECT_EQ(g_eventNameTable[first].id, g.firstId);
    EXPECT_EQ(g_eventNameTable[row - 1].id, g.lastId);
  }
  // Catches rows left over after the last known group.
  EXPECT_EQ(row, kEventNameRows);
}

// "CMEV_STARTING" gives "CMEV"; a name without an underscore is returned whole.
std::string_view GroupOf(std::string_view name) { return name.substr(0, name.find('_')); }

TEST(EventNameTable, CodesRiseByOneExceptAtTheJumps) {
  // Rows whose code does not follow the previous row's.
  const std::set<std::string> jumps = {
      "CMEV_SHUTDOWN", "CMEV_UNEXPINST", "CMEV_LOADTCLFAIL", "CMEV_PERFORATED",
      "CMEV_GETNODEDIRBUSY", "PAVFSEV_VORTAN_MAP_CLPAGE"};
  for (size_t i = 1; i < kEventNameRows; ++i) {
    const EventNameRow& prev = g_eventNameTable[i - 1];
    const EventNameRow& row = g_eventNameTable[i];
    // A new group restarts at its own base, for example from 0xC9 at the end of CMEV_ to 0x64 at
    // the start of PAVFSEV_, so only neighbours within a group are compared.
    if (GroupOf(prev.name) != GroupOf(row.name) || jumps.contains(row.name)) continue;
    EXPECT_EQ(row.id & 0xFFFF, (prev.id & 0xFFFF) + 1) << row.name;
  }
  // The last CMEV_ row, 0x800400C9, has the same low code 0xC9; severity and facility keep the two
  // identifiers apart.
  EXPECT_EQ(MakeEventId(kEventSeverityError, kEventFacilityPooledFs, 0xC9), 0xC00000C9u);
  EXPECT_STREQ(EventName(0xC00000C9), "PAVFSEV_VORTAN_MAP_CLPAGE");
  // Unlike StatusName, EventName returns null for an unknown code, so its callers must check
  // before printing.
  EXPECT_STREQ(EventName(0xC000008B), nullptr);  // inside the jump: no such event
}

TEST(EventNameTable, SeveritiesFacilitiesAndFlags) {
  struct Case {
    const char* name;
    uint32_t severity;
    uint32_t facility;
  } cases[] = {
      {"CMEV_STARTING", kEventSeverityInformational, 4},
      {"CMEV_NOENGINE", kEventSeverityWarning, 4},
      {"CMEV_NORCVBUF", kEventSeverityError, 4},
      {"CMEV_ASSERT", kEventSeverityError, 4},
      {"CMEV_UNTRUSTED", kEventSeverityWarning, 4},
      {"CMEV_NODEDIRWRITE", kEventSeverityError, 4},
      {"CMEV_NODEDIRWRITEOK", kEventSeverityInformational, 4},
      {"CMEV_UPDREFUSED", kEventSeverityWarning, 4},
      {"PAVFSEV_STARTED", kEventSeverityInformational, 0},
      {"PAVFSEV_SVCERROR", kEventSeverityError, 0},
      {"LDCEV_CHECKSUM_FAILURE", kEventSeverityWarning, 4},
      {"COMMGREV_ROP_VERSION_MISMATCH", kEventSeverityWarning, 4},
      {"HBEV_CANNOTHEARSELF", kEventSeverityError, 4},
      {"GDDEV_REDUPLEX_FINISH", kEventSeverityInformational, 4},
  };
  for (const Case& c : cases) {
    const EventNameRow* found = nullptr;
    for (const EventNameRow& row : g_eventNameTable) {
      if (std::strcmp(row.name, c.name) == 0) found = &row;
    }
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(EventSeverity(found->id), c.severity) << c.name;
    // Shifting and masking leaves the 12 facility bits: 0x40040064 >> 16 is 0x4004, and & 0xFFF
    // gives 4.
    EXPECT_EQ((found->id >> 16) & 0xFFF, c.facility) << c.name;
    EXPECT_EQ(found->id & 0x20000000, 0u) << c.name;  // customer bit clear
  }
  std::set<uint32_t> ids;
  for (const EventNameRow& row : g_eventNameTable) {
    EXPECT_EQ(row.flag, 0u) << row.name;
    EXPECT_NE(EventSeverity(row.id), 0u) << row.name;
    // Compares whole identifiers, since low codes do repeat between facilities: 0x40040064 and
    // 0x40000064 both end in 0x64.
    EXPECT_TRUE(ids.insert(row.id).second) << row.name;
  }
  // The table's text differs from the constant's name here, so a search by name has to use the
  // table's spelling.
  EXPECT_STREQ(EventName(CMEV_VORTSYNCDIR), "CMEV_CLENGSYNCDIR");
}

}  // namespace
