// The record reader on files written out by hand: whole files, every cut, and damaged headers.
#include "service/trace_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/status.h"
#include "tests/support/machine_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `length` goes into the header as given and isn't derived from the payload. That lets a test
// claim 134 bytes and supply only 10 after the header. `fill` is repeated as the four IPv4 bytes,
// so 7 gives 7.7.7.7.
void Append(Bytes* out, uint16_t type, uint16_t length, uint8_t fill, const Bytes& payload) {
  // The header takes 34 bytes: 2 for the type, 2 for the length, 4 for the thread, 8 for the time
  // and 18 for the address. The length field counts these 34 as well as the payload.
  const Bytes header = {
      uint8_t(type), uint8_t(type >> 8), uint8_t(length), uint8_t(length >> 8),
      0x39, 0x30, 0, 0,                                         // thread 12345
      0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01,           // time: 1970-01-01
      6, 0, 2, 0, 0x1C, 0xBE, fill, fill, fill, fill, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  out->insert(out->end(), header.begin(), header.end());
  out->insert(out->end(), payload.begin(), payload.end());
}

// 28 bytes: magic, version and platform with four bytes each, then a 16-byte name field padded
// with zeros.
Bytes OpenPayload() {
  return {'&', 'C', 'm', '&', 2, 0, 0, 0, 2, 0, 0, 0, 'N', 'O', 'D', 'E', 0, 0, 0, 0,
          0,   0,   0,   0,   0, 0, 0, 0};
}

// open, line "hi", sent 3 bytes, close.
Bytes GoodFile() {
  // The records take 62, 36, 37 and 34 bytes, so they end at 62, 98, 135 and 169. The cut test
  // uses these offsets as its boundaries.
  Bytes file;
  Append(&file, 0x9900, 34 + 28, 0, OpenPayload());
  Append(&file, 0x9904, 34 + 2, 0, {'h', 'i'});
  Append(&file, 0x9902, 34 + 3, 7, {1, 2, 3});
  Append(&file, 0x9901, 34, 0, {});
  return file;
}

class TraceReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file. The stream is a temporary that closes at the end of its
  // statement, so the bytes are in the file before the path is returned.
  std::string Write(const Bytes& bytes) {
    const std::string path = testsupport::TestMachineRoot() + "/reader-test.trc";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // The records read and the status that ended the reading, with its offset.
  struct Outcome {
    std::vector<TraceRecord> records;
    TraceReadStatus end;
    // Where the first record that couldn't be read begins, or the file's size after a clean end.
    uint64_t offset;
  };
  // Collects records until Next returns something other than kRecord, and keeps that status as the
  // outcome.
  Outcome ReadAll(const Bytes& bytes) {
    DTraceReader reader;
    EXPECT_EQ(reader.Open(Write(bytes)), CLSTATUS_SUCCESS);
    Outcome outcome;
    TraceRecord record;
    while ((outcome.end = reader.Next(&record)) == TraceReadStatus::kRecord) {
      outcome.records.push_back(record);
    }
    // Taken before the extra Next call below, so it describes the point where reading stopped.
    // That call must give kEnd even after a corrupt or truncated record, which means an error is
    // reported once.
    outcome.offset = reader.Offset();
    EXPECT_EQ(reader.Next(&record), TraceReadStatus::kEnd);  // reading stays ended
    return outcome;
  }
};

TEST_F(TraceReaderTest, ReadsEveryRecordOfAWholeFile) {
  const Outcome outcome = ReadAll(GoodFile());
  ASSERT_EQ(outcome.end, TraceReadStatus::kEnd);
  // Fatal, since the records are indexed below.
  ASSERT_EQ(outcome.records.size(), 4u);
  const TraceRecord& sent = outcome.records[2];
  EXPECT_EQ(sent.header.type, TRACE_SENT);
  EXPECT_EQ(sent.header.length, 37);
  EXPECT_EQ(sent.header.thread, 12345u);
  EXPECT_EQ(sent.header.time, 116444736000000000ull);
  EXPECT_EQ(AddrFormText(sent.header.addr), "7.7.7.7:7358");
  EXPECT_EQ(sent.payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(outcome.records[1].payload, (Bytes{'h', 'i'}));
  EXPECT_TRUE(outcome.records[3].payload.empty());
}

// A cut at 98 falls on a boundary and gives two records and kEnd. A cut at 100 gives the same two
// records, but kTruncated with offset 98, the start of the incomplete one. A cut at 0 is an empty
// file, which ends normally.
TEST_F(TraceReaderTest, EveryCutEndsAtTheLastWholeRecord) {
  const Bytes file = GoodFile();
  const std::vector<size_t> boundaries = {0, 62, 98, 135, 169};
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Outcome outcome = ReadAll(Bytes(file.begin(), file.begin() + long(cut)));
    // Counts the records that fit completely before the cut, by moving on while the next boundary
    // isn't past it.
    size_t whole = 0;
    while (whole + 1 < boundaries.size() && boundaries[whole + 1] <= cut) ++whole;
    EXPECT_EQ(outcome.records.size(), whole);
    EXPECT_EQ(outcome.end, cut == boundaries[whole] ? TraceReadStatus::kEnd
                                                    : TraceReadStatus::kTruncated);
    EXPECT_EQ(outcome.offset, boundaries[whole]);
  }
}

// The result tells two kinds of damage apart. kCorrupt means the header can't be right by itself,
// such as a length of 33 when the header alone takes 34. kTruncated means the header is plausible
// but the file ends before the record does.
TEST_F(TraceReaderTest, DamagedHeadersEndTheReadingWithAStatus) {
  struct Case {
    const char* what;
    uint16_t type;
    uint16_t length;
    Bytes payload;
    TraceReadStatus end;
  } cases[] = {
      {"length below the header", 0x9904, 33, {}, TraceReadStatus::kCorrupt},
      {"length zero", 0x9904, 0, {}, TraceReadStatus::kCorrupt},
      {"unknown type", 0x9905, 34, {}, TraceReadStatus::kCorrupt},
      {"type zero", 0x0000, 34, {}, TraceReadStatus::kCorrupt},
      {"close with a payload", 0x9901, 35, {0}, TraceReadStatus::kCorrupt},
      {"open of the wrong size", 0x9900, 34 + 27, Bytes(27, 0), TraceReadStatus::kCorrupt},
      {"line of 81 bytes", 0x9904, 34 + 81, Bytes(81, 'x'), TraceReadStatus::kCorrupt},
      {"length past the end", 0x9902, 34 + 100, Bytes(10, 0), TraceReadStatus::kTruncated},
      {"largest length, nothing after", 0x9903, 0xFFFF, {}, TraceReadStatus::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = GoodFile();
    // The damage follows four good records, so they must still be delivered and reading must stop
    // at 169.
    const size_t damageAt = file.size();
    Append(&file, c.type, c.length, 0, c.payload);
    const Outcome outcome = ReadAll(file);
    EXPECT_EQ(outcome.records.size(), 4u);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.offset, damageAt);
  }
}

// The accepted side of the limits: 80 bytes for a line, and 0xFFFF for the whole record, which
// leaves 65501 bytes of payload after the 34-byte header.
TEST_F(TraceReaderTest, LinesOfEightyBytesAndLargeMessagesAreAccepted) {
  Bytes file = GoodFile();
  Append(&file, 0x9904, 34 + 80, 0, Bytes(80, 'x'));
  Append(&file, 0x9903, 0xFFFF, 0, Bytes(0xFFFF - 34, 0x5A));
  const Outcome outcome = ReadAll(file);
  EXPECT_EQ(outcome.end, TraceReadStatus::kEnd);
  ASSERT_EQ(outcome.records.size(), 6u);
  EXPECT_EQ(outcome.records[5].payload.size(), 0xFFFFu - 34);
}

// An absent file gives Win32 error 2 and a directory gives 5. The same reader is used for both,
// and after two failed opens Next reports the end instead of a record.
TEST_F(TraceReaderTest, FilesThatCannotBeReadAreRefusedAtOpen) {
  DTraceReader reader;
  EXPECT_EQ(reader.Open(testsupport::TestMachineRoot() + "/absent.trc"), ClStatus::Win32(2));
  EXPECT_EQ(reader.Open(testsupport::TestMachineRoot()), ClStatus::Win32(5));
  TraceRecord record;
  EXPECT_EQ(reader.Next(&record), TraceReadStatus::kEnd);
}

}  // namespace
