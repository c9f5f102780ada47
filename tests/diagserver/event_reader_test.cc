// The event reader's read cycles over the machine root's event log store: only records written
// after it was prepared, bursts larger than one read, a record larger than the read buffer, and
// a record whose source has no message file, which ends its cycle.
#include "diagserver/events/event_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/event_source.h"
#include "platform/eventlog.h"
#include "platform/messages.h"
#include "platform/syscall.h"
#include "service/event_record.h"
#include "service/events.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

class EventReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    // Only this source gets a message file; the tests use any other name as a source without one.
    ASSERT_TRUE(WriteEventMessageFile("Vortan", platform::FindCatalogFile("vortan_events.mc").c_str()));
    ASSERT_EQ(platform::EventStoreWriter::Open(platform::LocalEventStore(), 1 << 20, &store_), 0u);
    // Written ahead of Prepare on purpose: the first cycle must not return it.
    Write("Vortan", CMEV_CANTLOAD, "written before");
    reader_.Prepare();
  }

  void Write(const char* source, uint32_t id, const std::string& insert) {
    const char* strings[] = {insert.c_str()};
    EventRecordInput input;
    input.source = source;
    input.computer = "node";
    input.eventId = id;
    input.strings = strings;
    ASSERT_EQ(store_->Append(BuildEventRecord(input)), 0u);
  }

  // Runs one read cycle and reduces each event to source, severity and whether it has message
  // text, so "Vortan:2:1" is severity 2 with text. The insert is left out, so records that differ
  // only in it compare equal.
  std::vector<std::string> Cycle() {
    std::vector<std::string> inserts;
    for (const std::unique_ptr<AstEvent>& event : reader_.ReadCycle()) {
      inserts.push_back(event->sourceName + ":" + std::to_string(event->m_nSeverity) + ":" +
                        std::to_string(event->messageText.size() > 0));
    }
    return inserts;
  }

  std::unique_ptr<platform::EventStoreWriter> store_;
  EventQueue queue_;
  std::optional<platform::Event> work_ = platform::Event::Create(platform::ResetMode::kAuto);
  // Holds on to the queue and the event passed to it, so it is declared after both and destroyed
  // before them.
  EventReader reader_{queue_, *work_};
};

TEST_F(EventReaderTest, ACycleReadsEverythingWrittenSinceInBlocksAndOnlyThat) {
  EXPECT_TRUE(Cycle().empty()) << "a record written before the reader was prepared";
  constexpr int kBurst = 40;  // far more than one read buffer holds
  for (int i = 0; i < kBurst; ++i) Write("Vortan", CMEV_CANTLOAD, "burst " + std::to_string(i));
  const std::vector<std::string> read = Cycle();
  EXPECT_EQ(read, std::vector<std::string>(kBurst, "Vortan:1:1"));
  EXPECT_TRUE(Cycle().empty());

  // The insert alone is three times the read buffer, so this record cannot fit in one read; the
  // small record behind it shows that reading carries on correctly in the same cycle.
  Write("Vortan", CMEV_CANTLOAD, std::string(3 * kEventReadBuffer, 'x'));
  Write("Vortan", CMEV_NOENGINE, "after the large one");
  EXPECT_EQ(Cycle(), (std::vector<std::string>{"Vortan:1:1", "Vortan:2:1"}));
}

TEST_F(EventReaderTest, ASourceWithoutAMessageFileEndsTheCycleAndReadingResumesAfterIt) {
  Write("Vortan", CMEV_CANTLOAD, "first");
  Write("Stranger", CMEV_CANTLOAD, "dropped");
  Write("Vortan", CMEV_NOENGINE, "behind it");
  // The cycle stops at the unknown source and returns only what came before. That record is used
  // up all the same, so the next cycle starts with the one behind it.
  EXPECT_EQ(Cycle(), std::vector<std::string>{"Vortan:1:1"});
  EXPECT_EQ(Cycle(), std::vector<std::string>{"Vortan:2:1"});
  // Here the source has its file but the id has no text in it: the event is kept with an empty
  // message, hence the final 0, whereas a missing file drops the event.
  Write("Vortan", 0xC0FF0001, "no text for it");
  EXPECT_EQ(Cycle(), std::vector<std::string>{"Vortan:1:0"}) << "a message the file lacks keeps its event";
}

}  // namespace
}  // namespace harrowd
