// The event interface of the product API object over a real event log store written by the
// store's own writer: sequential reads in blocks of whole records, a seek, a record too large
// for the buffer, reads past the end, the last record number, and reads it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "standins/trevelapi/trevelapi.h"
#include "tests/platform/store_records.h"

namespace trevelapi {
namespace {

// Appends records with the store's writer and reads them back through the event object into
// buffers of chosen size, comparing numbers, texts and results. SetUp removes the old store, opens
// the writer and then opens the log for reading; Write and ReadOnce do the rest. The open log
// keeps a read position: sequential reads go on from it, a successful seek moves it, and a refused
// read or a buffer too small leaves it where it was. The reads within a test therefore depend on
// the ones before them.
constexpr uint32_t kSequential = ICLEvent::kSequentialRead | ICLEvent::kForwardsRead;  // 5
constexpr uint32_t kSeek = ICLEvent::kSeekRead | ICLEvent::kForwardsRead;              // 6
constexpr size_t kServerBuffer = 2500;
// A record of this text is 660 bytes: three fit the server's buffer, four do not.
constexpr size_t kTextLength = 596;
// Three records take 1980 bytes and a fourth would make 2640, over the 2500 of the buffer. The
// value has to change together with kTextLength, and Write asserts that the two agree.
constexpr size_t kRecordLength = 660;

static_assert(kSequential == 5 && kSeek == 6);

// A read as the server walks it: each record's number at offset 8 and its text, one after the
// other by the length at offset 0.
struct Read {
  HRESULT hr = com::E_FAIL;
  uint32_t bytesRead = 0;
  uint32_t bytesNeeded = 0;
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
};

class EventApiTest : public testing::Test {
 protected:
  void SetUp() override {
    // Removed before the writer opens, so that record numbers begin at 1 as the tests expect.
    std::filesystem::remove(platform::EventStorePath());  // each test starts a store afresh
    ASSERT_EQ(platform::EventStoreWriter::Open(platform::LocalEventStore(),
                                               storetest::kUnreachedBound, &m_writer),
              0u);
    // The text passed in is replaced by the path of the store.
    std::string fileName = "ignored";
    ASSERT_EQ(m_events->OpenLogFile(&fileName), com::S_OK);
    EXPECT_EQ(fileName, platform::EventStorePath());
  }

  // The letter depends on the number, so texts of neighbouring records differ, and the closing "!"
  // would be missing from a text cut short.
  static std::string Text(int n) { return std::string(kTextLength - 1, 'a' + n) + "!"; }

  // Both ends are included. The records are expected to get the numbers `from` to `to`, which
  // holds as long as a test writes without gaps from 1.
  void Write(int from, int to) {
    for (int n = from; n <= to; ++n) {
      const std::vector<std::byte> record = storetest::MakeRecord(Text(n));
      ASSERT_EQ(record.size(), kRecordLength);
      ASSERT_EQ(m_writer->Append(record), 0u);
    }
  }

  // Makes a single ReadEvents call and unpacks what it returned. When no bytes were read the loop
  // does not run, so the lists stay empty and just the result and sizes count.
  Read ReadOnce(uint32_t flags, uint32_t recordNumber, size_t bufferSize = kServerBuffer) {
    Read r;
    std::vector<uint8_t> buffer(bufferSize);
    r.hr = m_events->ReadEvents(flags, recordNumber, buffer, &r.bytesRead, &r.bytesNeeded);
    for (size_t at = 0; at < r.bytesRead;) {
      uint32_t length = 0;
      uint32_t number = 0;
      // Copied out with memcpy because the buffer is plain bytes and no alignment may be assumed.
      std::memcpy(&length, buffer.data() + at, 4);
      std::memcpy(&number, buffer.data() + at + 8, 4);
      EXPECT_GE(length, platform::kEventRecordMinLength);
      EXPECT_LE(at + length, r.bytesRead);
      // The expectations above record a failure but do not stop the function. Without this break a
      // length of 0 would loop forever and one too large would read past the block.
      if (length < platform::kEventRecordMinLength || at + length > r.bytesRead) break;
      r.numbers.push_back(number);
      r.texts.push_back(
          storetest::TextOf(std::as_bytes(std::span<const uint8_t>(buffer.data() + at, length))));
      at += length;
    }
    return r;
  }

  std::unique_ptr<platform::EventStoreWriter> m_writer;
  std::unique_ptr<ICLEvent> m_events = CreateEventApi();
};

TEST_F(EventApiTest, SequentialReadsGiveWholeRecordsInBlocksUntilTheEnd) {
  Write(1, 5);
  Read first = ReadOnce(kSequential, 0);
  EXPECT_EQ(first.hr, com::S_OK);
  EXPECT_EQ(first.bytesRead, 3 * kRecordLength) << "a fourth record does not fit 2500 bytes";
  EXPECT_EQ(first.numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(first.texts, (std::vector<std::string>{Text(1), Text(2), Text(3)}));
  // Only two records are left, and a block that does not fill the buffer is still a success.
  Read second = ReadOnce(kSequential, 0);
  EXPECT_EQ(second.hr, com::S_OK);
  EXPECT_EQ(second.numbers, (std::vector<uint32_t>{4, 5}));
  Read end = ReadOnce(kSequential, 0);
  EXPECT_EQ(end.hr, ICLEvent::kEndOfLog);
  EXPECT_EQ(end.bytesRead, 0u);
  Write(6, 6);
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{6}))
      << "a record written after the end is read next";
}

TEST_F(EventApiTest, ASeekReadsFromThatRecordOnAndSequentialReadsGoOnFromThere) {
  Write(1, 5);
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{1, 2, 3}));
  // The read before had moved on to record 4, so this seek goes backwards. It delivers three
  // records and leaves 5 as the next.
  EXPECT_EQ(ReadOnce(kSeek, 2).numbers, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{5}));
  EXPECT_EQ(ReadOnce(kSeek, 5).numbers, (std::vector<uint32_t>{5}));
  // One past the last record gives the same result as a number far beyond it.
  Read past = ReadOnce(kSeek, 6);
  EXPECT_EQ(past.hr, ICLEvent::kEndOfLog);
  EXPECT_EQ(past.bytesRead, 0u);
  EXPECT_EQ(ReadOnce(kSeek, 1000).hr, ICLEvent::kEndOfLog);
}

TEST_F(EventApiTest, ARecordLargerThanTheBufferIsNamedAndNotConsumed) {
  Write(1, 2);
  // One byte short of a record: nothing is delivered and the size needed is reported.
  Read tooSmall = ReadOnce(kSequential, 0, kRecordLength - 1);
  EXPECT_EQ(tooSmall.hr, ICLEvent::kBufferTooSmall);
  EXPECT_EQ(tooSmall.bytesRead, 0u);
  EXPECT_EQ(tooSmall.bytesNeeded, kRecordLength);
  // A buffer of exactly the record's length is enough, and the record that did not fit before is
  // the one delivered.
  Read exact = ReadOnce(kSequential, 0, kRecordLength);
  EXPECT_EQ(exact.hr, com::S_OK);
  EXPECT_EQ(exact.numbers, (std::vector<uint32_t>{1}));
  // The size is reported for a seek too, and record 2 is still the next one read.
  EXPECT_EQ(ReadOnce(kSeek, 2, 10).bytesNeeded, kRecordLength);
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{2}));
}

TEST_F(EventApiTest, TheLastRecordNumberFollowsTheStore) {
  // Starts at 99 so that the 0 of an empty store must have been written by the call.
  uint32_t last = 99;
  ASSERT_EQ(m_events->GetLastRecordNumber(&last), com::S_OK);
  EXPECT_EQ(last, 0u) << "an empty store";
  EXPECT_EQ(ReadOnce(kSequential, 0).hr, ICLEvent::kEndOfLog);
  Write(1, 300);
  ASSERT_EQ(m_events->GetLastRecordNumber(&last), com::S_OK);
  EXPECT_EQ(last, 300u);
  EXPECT_EQ(ReadOnce(kSeek, last + 1).hr, ICLEvent::kEndOfLog)
      << "the server starts after the last record it found";
  Write(301, 301);
  // `last` still holds 300, so this is the same seek that found the end a moment ago; it succeeds
  // once record 301 exists.
  EXPECT_EQ(ReadOnce(kSeek, last + 1).numbers, (std::vector<uint32_t>{301}));
}

TEST_F(EventApiTest, ReadsOutsideTheContractAreRefused) {
  Write(1, 1);
  // A read needs exactly one way, sequential or seek, together with the forward direction. Each
  // row breaks one part of that rule.
  struct Case {
    const char* what;
    uint32_t flags;
  } const cases[] = {
      {"no way of reading", ICLEvent::kForwardsRead},
      {"no direction", ICLEvent::kSequentialRead},
      {"both ways of reading", kSequential | ICLEvent::kSeekRead},
      {"backwards", ICLEvent::kSequentialRead | ICLEvent::kBackwardsRead},
      {"both directions", kSequential | ICLEvent::kBackwardsRead},
      {"an unknown flag", kSequential | 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadOnce(c.flags, 0).hr, com::E_INVALIDARG);
  }
  // The refused reads have not moved the position, so record 1 is still the next.
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{1})) << "nothing consumed";
  // Closing works once; after that both a read and a second close fail until the log is opened
  // again.
  ASSERT_EQ(m_events->CloseLogFile(), com::S_OK);
  EXPECT_TRUE(com::Failed(ReadOnce(kSequential, 0).hr)) << "a closed log";
  EXPECT_TRUE(com::Failed(m_events->CloseLogFile()));
  std::string fileName;
  ASSERT_EQ(m_events->OpenLogFile(&fileName), com::S_OK);
  // Record 1 was read before the close, so getting it again shows that opening puts the position
  // back to the start.
  EXPECT_EQ(ReadOnce(kSequential, 0).numbers, (std::vector<uint32_t>{1}))
      << "an open log reads from the oldest record";
}

}  // namespace
}  // namespace trevelapi
