// The event reporter writing to the store of a fresh machine root: every Report variant, the
// output modes, a store that cannot be opened, a write that fails (not counted as written), reports
// from many threads, and the registration of the events catalogue.
#include "service/eventlog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/event_source.h"
#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "service/conman_metrics.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/support/machine_root.h"

namespace {

// Drives the event reporter against the store file of the test machine root and checks what can be
// read back from it. The fixture deletes the store before each test and afterwards returns the
// shared g_eventLog to no output, so neither old records nor a leftover mode reach the next test.
// Records() opens its own reader, parses each raw record and returns them in store order as Parsed
// values, which the tests compare by index or by content.
struct Parsed {
  platform::EventRecordHeader header;
  std::string source;
  std::string computer;
  std::vector<std::string> strings;
  std::vector<std::byte> data;
};

class EventLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // A missing store is normal here, and the error_code overload does not throw. remove_all also
    // clears the folder that some tests put in the store's place.
    std::error_code ignored;
    std::filesystem::remove_all(platform::EventStorePath(), ignored);
  }
  void TearDown() override { g_eventLog.SetOutput(EventLog::kOutputNone); }

  static std::vector<Parsed> Records() {
    platform::EventStoreReader reader(platform::EventStorePath());
    std::vector<platform::EventStoreRecord> records;
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(reader.Read(1, SIZE_MAX, &records), 0u);
    std::vector<Parsed> parsed;
    for (const auto& r : records) {
      platform::EventRecordView view;
      EXPECT_EQ(platform::ParseEventRecord(r.bytes, &view), 0u);
      // Copies everything into owned strings and bytes, so the result does not depend on
      // `records`, which is destroyed on return.
      Parsed p{view.header, std::string(view.source), std::string(view.computer), {},
               std::vector<std::byte>(view.data.begin(), view.data.end())};
      for (std::string_view s : view.strings) p.strings.emplace_back(s);
      parsed.push_back(std::move(p));
    }
    return parsed;
  }
};

TEST_F(EventLogTest, EveryReportVariantReachesTheStore) {
  // Taken before the first report and in whole seconds, so a record made within the same second
  // still passes the "not earlier" check below.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  // SetOutput returns the mode it replaces; this relies on earlier tests having left the global
  // reporter at kOutputNone.
  EXPECT_EQ(g_eventLog.SetOutput(EventLog::kOutputStore), EventLog::kOutputNone);
  const uint32_t attempts = 3;
  // A view over `attempts`, not a copy, so the variable must stay alive during the reports. Its
  // four bytes are the data size expected below.
  const auto attemptBytes = std::as_bytes(std::span(&attempts, 1));
  g_eventLog.Report(CMEV_SHUTDOWN);
  g_eventLog.Report(CMEV_STARTING, "N1", "1.0.0.2", "P", "Alpha", "192.0.2.1");
  g_eventLog.Report(CMEV_JOINFAIL, CLSTATUS_CMTIMEOUT, "Alpha", "3");
  g_eventLog.Report(CMEV_UNXERR, ClStatus::Win32(1056));
  g_eventLog.Report(CMEV_LEFTCLOUD, attemptBytes, "Alpha");
  g_eventLog.Report(CMEV_BECOMENOTANCHOR, attemptBytes);
  // A null string still counts as an argument: the last row of `strings` expects one empty string,
  // while the first report, with no arguments, expects none.
  g_eventLog.Report(CMEV_CRETHREAD, nullptr);

  const std::vector<Parsed> records = Records();
  ASSERT_EQ(records.size(), 7u);
  // Row i belongs to the i-th report above, as does ids[i], so a new report needs an entry in
  // both. A status passed to Report comes first, as its text: CMEV_JOINFAIL stores the timeout
  // text, then "Alpha" and "3".
  const std::vector<std::vector<std::string>> strings = {
      {},
      {"N1", "1.0.0.2", "P", "Alpha", "192.0.2.1"},
      {StatusText(CLSTATUS_CMTIMEOUT).Text(), "Alpha", "3"},
      {"An instance of the service is already running."},
      {"Alpha"},
      {},
      {""}};
  const uint32_t ids[] = {CMEV_SHUTDOWN, CMEV_STARTING,     CMEV_JOINFAIL,       CMEV_UNXERR,
                          CMEV_LEFTCLOUD, CMEV_BECOMENOTANCHOR, CMEV_CRETHREAD};
  for (size_t i = 0; i < records.size(); ++i) {
    const Parsed& r = records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.header.eventId, ids[i]);
    // Numbering starts at 1 because SetUp removed the store.
    EXPECT_EQ(r.header.recordNumber, i + 1);
    EXPECT_EQ(r.header.eventCategory, 1);
    EXPECT_EQ(r.source, "Vortan");
    EXPECT_EQ(r.computer, platform::ComputerName());
    EXPECT_GE(r.header.timeGenerated, before);
    EXPECT_EQ(r.strings, strings[i]);
    const bool hasData = ids[i] == CMEV_LEFTCLOUD || ids[i] == CMEV_BECOMENOTANCHOR;
    EXPECT_EQ(r.data.size(), hasData ? 4u : 0u);
  }
  // The Report calls pass no type, so the reporter has to work it out from the event.
  EXPECT_EQ(records[2].header.eventType, platform::kEventTypeError);
  EXPECT_EQ(records[0].header.eventType, platform::kEventTypeInformation);
}

TEST_F(EventLogTest, OutputModeZeroWritesNothing) {
  EventLog log("Other", 2, EventLog::kOutputNone);
  log.Report(CMEV_SHUTDOWN);
  EXPECT_EQ(log.SetOutput(EventLog::kOutputStore), EventLog::kOutputNone);
  log.Report(CMEV_DEFERANCHOR);
  EXPECT_EQ(log.SetOutput(EventLog::kOutputNone), EventLog::kOutputStore);
  log.Report(CMEV_SHUTDOWN);
  const std::vector<Parsed> records = Records();
  // Exactly one record also shows that events reported while output was off are dropped, not kept
  // and written at the next switch.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.eventId, CMEV_DEFERANCHOR);
  EXPECT_EQ(records[0].source, "Other");
  EXPECT_EQ(records[0].header.eventCategory, 2);
}

TEST_F(EventLogTest, AStoreThatCannotBeOpenedDropsEventsSilently) {
  // Opening a folder for writing fails whatever the user's permissions are, so this also works
  // when the tests run as root.
  std::filesystem::create_directories(platform::EventStorePath());  // a folder in its place
  EventLog log("Vortan", 1, EventLog::kOutputStore);
  log.Report(CMEV_SHUTDOWN);
  log.Report(CMEV_UNXERR, ClStatus::Win32(5), "x");
  EXPECT_TRUE(std::filesystem::is_directory(platform::EventStorePath()));
  EXPECT_TRUE(std::filesystem::is_empty(platform::EventStorePath()));
}

// Only a record the store took counts as an event written.
TEST_F(EventLogTest, AFailedWriteIsNotCountedAsWritten) {
  // Adds up all three severities, so the test need not know which counter an event raises. Other
  // tests report events too, hence the comparison with `before` and not with fixed totals.
  const auto written = [] {
    const DConmanMetrics& m = ConmanMetrics();
    return m.eventsError.Value() + m.eventsWarning.Value() + m.eventsInformation.Value();
  };
  EventLog log("Vortan", 1, EventLog::kOutputStore);
  const uint64_t before = written();
  log.Report(CMEV_SHUTDOWN);
  EXPECT_EQ(written(), before + 1);
  // The file written by the first report must go first, since a folder cannot be created over it.
  std::filesystem::remove(platform::EventStorePath());
  std::filesystem::create_directories(platform::EventStorePath());  // the store cannot be opened again
  log.Report(CMEV_SHUTDOWN);
  EXPECT_EQ(written(), before + 1);
}

TEST_F(EventLogTest, ReportsFromManyThreadsAllArriveOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  EventLog log("Vortan", 1, EventLog::kOutputStore);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs; the single `log`
    // is shared on purpose.
    threads.emplace_back([&log, t] {
      for (int n = 0; n < kEach; ++n) {
        // Thread and counter make each text unique, such as "2:57", so a record can be recognised
        // as lost or repeated.
        const std::string text = std::to_string(t) + ":" + std::to_string(n);
        log.Report(CMEV_THREADEX, text.c_str());
      }
    });
  }
  // All writers must finish before the store is read, or late records would look lost.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const Parsed& r : Records()) {
    ASSERT_EQ(r.strings.size(), 1u);
    EXPECT_TRUE(seen.insert(r.strings[0]).second) << r.strings[0];
  }
  // Duplicates have already failed at the insert, so a size of 4 * 100 = 400 means that none is
  // missing.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(EventLogTest, RegistersTheEventsCatalogue) {
  // Without this, a registration left by an earlier test would defeat the empty-path check that
  // follows.
  testsupport::ClearRegistry();
  EXPECT_EQ(ReadEventMessageFile("Vortan"), "");
  ASSERT_EQ(RegisterEventMessageFile(), CLSTATUS_SUCCESS);
  const std::string path = ReadEventMessageFile("Vortan");
  EXPECT_EQ(path, platform::FindCatalogFile("vortan_events.mc"));
  platform::MessageCatalog catalog;
  // Loads through the path read back from the registry, which shows that the registered value
  // leads to a usable catalogue and not just that it has the expected text.
  ASSERT_EQ(catalog.Load(path), 0u);
  EXPECT_NE(catalog.Find(CMEV_STARTING), nullptr);
  // Registering must leave other sources alone, so this one still has no path.
  EXPECT_EQ(ReadEventMessageFile("Pavfs"), "");
}

}  // namespace
