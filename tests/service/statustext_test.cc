// Status texts: the status catalogue, then the system's, the socket-error retry and the numeric
// fallback; and the catalogues themselves, which must have a text for every code the system uses.
#include "service/statustext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/regkey.h"
#include "platform/messages.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/machine_root.h"

namespace {

// Socket numbers are looked up a second time with 0xE0000000 added: 10054 is 0x2746 and finds its
// text as 0xE0002746. 11100 lies in the socket range but has no text under either number, so it
// ends in the numeric form, decimal first and then hex without padding.
TEST(StatusText, TextsFromTheCataloguesAndTheFallback) {
  struct Case {
    uint32_t code;
    const char* text;
    // False marks the numeric fallback. Text() still returns a usable string in that case, so
    // callers need Found() to tell the two apart.
    bool found;
  } cases[] = {
      {CLSTATUS_TIMEOUT.Code(), "The operation timed out.", true},
      {CLSTATUS_NODEDIR_BUSY.Code(), "The node directory is busy; try again later.", true},
      {0, "The operation completed successfully.", true},
      {1056, "An instance of the service is already running.", true},
      {1223, "The operation was cancelled by the user.", true},
      {10054, "The connection was reset by the peer.", true},       // as 0xE0002746
      {10060, "The connection attempt timed out.", true},           // as 0xE000274C
      {0xE0002746, "The connection was reset by the peer.", true},
      {11100, "Error = 11100 (0x2b5c)", false},                     // in range, no text
      {0x12345, "Error = 74565 (0x12345)", false},
      {0xE66600FF, "Error = 3865444607 (0xe66600ff)", false},
      {0xFFFFFFFF, "Error = 4294967295 (0xffffffff)", false},
  };
  for (const Case& c : cases) {
    StatusText text(ClStatus::FromCode(c.code));
    EXPECT_STREQ(text.Text(), c.text) << c.code;
    EXPECT_EQ(text.Found(), c.found) << c.code;
    // On two char pointers EXPECT_EQ compares the addresses, not the characters, so both calls
    // must return the same buffer.
    EXPECT_EQ(text.Text(), text.Text());  // built once, kept by the object
  }
}

TEST(StatusText, EveryStatusHasATextOfLinesWithinSeventyTwo) {
  // Leaves out the last row of the table. With the addition on the left side, a row count of zero
  // ends the loop at once, where subtracting one from an unsigned count would wrap.
  for (size_t i = 0; i + 1 < kStatusNameRows; ++i) {
    StatusText text(g_statusNames[i].value);
    const std::string words = text.Text();
    EXPECT_TRUE(text.Found()) << g_statusNames[i].name;
    // The limit holds for each line and not for the whole text, so the text is split at its line
    // breaks first.
    std::istringstream lines(words);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 72u) << g_statusNames[i].name;
  }
  // Without at least one wrapped text the per-line check above would never have seen a second
  // line.
  StatusText longest(CLSTATUS_ALREADYMEMBERDP);
  EXPECT_NE(std::string(longest.Text()).find('\n'), std::string::npos);  // wrapped
}

// Codes are built with Win32() or Socket() here, and a missing catalogue entry shows up as Found()
// being false.
TEST(StatusText, SystemNumbersAndSocketErrorsHaveTexts) {
  const uint32_t system[] = {2, 3, 5, 8, 87, 111, 234, 258, 259, 1012, 1018, 1054, 1056, 1157,
                             1223, 2401};
  for (uint32_t code : system) EXPECT_TRUE(StatusText(ClStatus::Win32(code)).Found()) << code;
  for (int code : {10004, 10009, 10013, 10014, 10022, 10024}) {
    EXPECT_TRUE(StatusText(ClStatus::Socket(code)).Found()) << code;
  }
  // Both ends are included and no gap is allowed: each number from 10035 to 10065 needs a text.
  for (int code = 10035; code <= 10065; ++code) {
    EXPECT_TRUE(StatusText(ClStatus::Socket(code)).Found()) << code;
  }
}

// The folder, its quell.mc and the ProgramLocation value must exist before the first StatusText,
// since that is when the catalogue gets chosen. The file holds a single message, so
// CLSTATUS_PENDING losing its text shows that it replaces the usual status catalogue instead of
// adding to it, while 1056 still gets the system's text.
TEST(StatusText, ProgramLocationCatalogueComesFirst) {
  // The catalogues are loaded once per process, so this runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations inside the child process wouldn't reach this one, so all four conditions
  // are folded into its exit code, with 0 when they all hold. The empty pattern accepts whatever
  // the child prints.
  EXPECT_EXIT(
      {
        const std::string folder = testsupport::TestMachineRoot() + "/programs";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/quell.mc") << "MessageId=0xE6660003\nOur own words.\n.\n";
        CLRegKey key("Software\\Tarvo\\Trevel\\Configuration\\Utilities", RK_ROOT_MACHINE,
                     RK_WRITE | RK_CREATE | RK_OPEN);
        key.WriteString("ProgramLocation", folder.c_str());
        const bool ours = std::string(StatusText(CLSTATUS_TIMEOUT).Text()) == "Our own words.";
        const bool system = std::string(StatusText(ClStatus::Win32(1056)).Text()) ==
                            "An instance of the service is already running.";
        const bool none = !StatusText(CLSTATUS_PENDING).Found();
        std::exit(ours && system && none && StatusCatalogPath() == folder + "/quell.mc" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(EventCatalogue, EveryEventOfTheTableHasAText) {
  platform::MessageCatalog catalog;
  // Fatal on failure, because the look-ups below mean nothing without a loaded catalogue.
  ASSERT_EQ(catalog.Load(platform::FindCatalogFile("vortan_events.mc")), 0u);
  for (const EventNameRow& row : g_eventNameTable) {
    EXPECT_NE(catalog.Find(row.id), nullptr) << row.name;
  }
  std::string text;
  // The search order names just this catalogue, so the text can't come from another one.
  const platform::MessageCatalog* const order[] = {&catalog};
  const std::string_view five[] = {"N1", "1.0.0.2", "P", "Alpha", "192.0.2.1:7358"};
  ASSERT_EQ(platform::FormatCatalogMessage(order, CMEV_STARTING, five, {}, &text), 0u);
  // None of the five inserts contains a percent sign, so one found in the result is a placeholder
  // that wasn't filled.
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
  for (std::string_view s : five) EXPECT_NE(text.find(s), std::string::npos) << s;
}

}  // namespace
