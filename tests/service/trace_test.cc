// The trace object writing real files in the test program's machine root, read back with the
// record reader: the records of a run, the line limit, the ".old" copy, failures that switch
// tracing off, and many threads writing at once.
#include "platform/systime.h"
#include "service/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/logpath.h"
#include "common/regkey.h"
#include "platform/host.h"
#include "service/params.h"
#include "service/status.h"
#include "service/trace_reader.h"
#include "tests/support/machine_root.h"

namespace {

namespace fs = std::filesystem;

// Returns an empty string for a file that can't be opened, so a missing file and an empty one look
// the same to the caller.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A payload carries no terminator, so the text is built from its exact range.
std::string PayloadText(const TraceRecord& record) {
  return std::string(record.payload.begin(), record.payload.end());
}

class TraceTest : public ::testing::Test {
 protected:
  // The registry is cleared before the path is asked for, so no RootDirectory left by an earlier
  // test can influence it. Both files are then removed; removing an absent one isn't an error.
  void SetUp() override {
    testsupport::ClearRegistry();
    char path[PATH_MAX];
    ASSERT_EQ(MakeLogPath(path, sizeof path, ".trc", LOGPATH_PLAIN), 0u);
    m_path = path;
    m_old = m_path + ".old";
    fs::remove(m_path);
    fs::remove(m_old);
  }

  // Matters only to tests that go through Startup. Those that call Open directly trace without
  // this value.
  void SetTracing(uint32_t value) {
    CLRegKey key(kConmanParamsKey, RK_ROOT_ENGINE, RK_CREATE | RK_OPEN | RK_WRITE);
    ASSERT_TRUE(key.WriteDword("Tracing", value));
  }

  // Changes the folder in which the next Open puts the trace file. m_path keeps the location found
  // in SetUp.
  void SetRootDirectory(const std::string& folder) {
    CLRegKey key("Software\\Tarvo\\Trevel\\Configuration", RK_ROOT_MACHINE,
                 RK_CREATE | RK_OPEN | RK_WRITE);
    ASSERT_TRUE(key.WriteString("RootDirectory", folder.c_str()));
  }

  // Every record of `path`; `end` receives what ended the reading.
  static std::vector<TraceRecord> Records(const std::string& path,
                                          TraceReadStatus expectedEnd = TraceReadStatus::kEnd) {
    // The end status is checked here, so a test that expects a damaged tail has to say so. A
    // mismatch is reported but the records read so far are still returned.
    DTraceReader reader;
    EXPECT_EQ(reader.Open(path), CLSTATUS_SUCCESS) << path;
    std::vector<TraceRecord> records;
    TraceRecord record;
    TraceReadStatus status;
    while ((status = reader.Next(&record)) == TraceReadStatus::kRecord) records.push_back(record);
    EXPECT_EQ(status, expectedEnd);
    return records;
  }

  // Reduces a file to its sequence of record types, which shows missing, extra and reordered
  // records in one comparison.
  static std::vector<uint16_t> Types(const std::vector<TraceRecord>& records) {
    std::vector<uint16_t> types;
    for (const TraceRecord& r : records) types.push_back(r.header.type);
    return types;
  }

  std::string m_path;
  std::string m_old;
};

// The file from an "earlier run" must survive Startup, Line and Close with its content intact and
// without being renamed, both when the value is missing and when it is 0.
TEST_F(TraceTest, TracingOffCreatesAndMovesNothing) {
  for (bool storeZero : {false, true}) {
    SCOPED_TRACE(storeZero ? "Tracing = 0" : "Tracing missing");
    if (storeZero) SetTracing(0);
    std::ofstream(m_path) << "earlier run";
    DTrace trace;
    trace.Startup();
    trace.Line("not written");
    trace.Close();
    EXPECT_EQ(FileText(m_path), "earlier run");
    EXPECT_FALSE(fs::exists(m_old));
  }
}

// Uses the free functions the service calls, which share one trace object, instead of a local
// DTrace.
TEST_F(TraceTest, AWholeRunThroughTheServiceFunctions) {
  SetTracing(1);
  const AddrForm peer = MakeInetAddrForm(6, {10, 1, 2, 3}, 7358);
  const uint8_t message[] = {0x01, 0x02, 0x00, 0x00, 0xff};
  // Together with the reading after the close, this brackets the time of each record.
  const uint64_t before = platform::SystemTimeNow();
  TraceStartup();
  Trace("hello %d", 42);
  TraceWrite(message, sizeof message, &peer, TRACE_SENT);
  TraceWrite(message, 3, &peer, TRACE_RECEIVED);
  TraceClose();
  const uint64_t after = platform::SystemTimeNow();
  // Must leave nothing behind; a late record would show up after TRACE_CLOSE in the list of types.
  Trace("after the close");

  const std::vector<TraceRecord> records = Records(m_path);
  ASSERT_EQ(Types(records), (std::vector<uint16_t>{TRACE_OPEN, TRACE_LINE, TRACE_SENT,
                                                   TRACE_RECEIVED, TRACE_CLOSE}));
  // Moves along with the records, so their times may repeat but may not go backwards.
  uint64_t previous = before;
  for (const TraceRecord& r : records) {
    EXPECT_EQ(r.header.thread, static_cast<uint32_t>(gettid()));
    EXPECT_GE(r.header.time, previous);
    EXPECT_LE(r.header.time, after);
    previous = r.header.time;
    // Only messages have a peer. Open, line and close records must carry an address of all zeros.
    const bool hasPeer = r.header.type == TRACE_SENT || r.header.type == TRACE_RECEIVED;
    EXPECT_EQ(r.header.addr, hasPeer ? peer : AddrForm{}) << std::hex << r.header.type;
  }
  TraceOpenPayload open;
  ASSERT_TRUE(DecodeTraceOpen(records[0].payload, &open));
  EXPECT_EQ(open.magic, kTraceMagic);
  EXPECT_EQ(open.version, 2u);
  EXPECT_EQ(open.platform, kTracePlatformNt);
  // The record keeps at most 15 characters of the name, so a longer host name is cut before
  // comparing.
  EXPECT_EQ(open.computer, platform::ComputerName().substr(0, 15));
  EXPECT_EQ(PayloadText(records[1]), "hello 42");
  EXPECT_EQ(records[2].payload, std::vector<uint8_t>(message, message + 5));
  // The second write passed a count of 3 for the five-byte buffer, and the count decides.
  EXPECT_EQ(records[3].payload, std::vector<uint8_t>(message, message + 3));
  EXPECT_TRUE(records[4].payload.empty());
}

// A line over the limit is dropped, not shortened, and doesn't stop the lines that follow. An
// empty line still gets a record, with an empty payload.
TEST_F(TraceTest, LinesUpTo80CharactersAreWrittenWithoutTerminatorLongerOnesNotAtAll) {
  struct Case {
    size_t length;
    bool written;
  } cases[] = {{0, true}, {1, true}, {79, true}, {80, true}, {81, false}, {300, false}};
  DTrace trace;
  trace.Open();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string line(c.length, 'x');
    trace.Line("%s", line.c_str());
    if (c.written) expected.push_back(line);
  }
  trace.Close();
  std::vector<std::string> lines;
  for (const TraceRecord& r : Records(m_path)) {
    if (r.header.type == TRACE_LINE) lines.push_back(PayloadText(r));
  }
  // The whole list is compared, so a shortened 81-character line would appear as an extra entry.
  EXPECT_EQ(lines, expected);
}

// Opening for the third run renames the second run's file over the first run's, which is gone from
// then on. Index 1 is the line, since index 0 is the open record.
TEST_F(TraceTest, EachStartKeepsOnlyThePreviousFileAsOld) {
  for (const char* run : {"first run", "second run", "third run"}) {
    DTrace trace;
    trace.Open();
    trace.Line("%s", run);
    trace.Close();
  }
  EXPECT_EQ(PayloadText(Records(m_path)[1]), "third run");
  EXPECT_EQ(PayloadText(Records(m_old)[1]), "second run");
}

// A second Open must not move the file to ".old" or write another open record, and a second Close
// adds nothing. A line before the first Open doesn't create the file.
TEST_F(TraceTest, OpeningAgainWhileOpenChangesNothing) {
  DTrace trace;
  trace.Line("before any open");
  EXPECT_FALSE(fs::exists(m_path));
  trace.Open();
  trace.Line("a");
  trace.Open();
  trace.Line("b");
  trace.Close();
  trace.Close();
  EXPECT_FALSE(fs::exists(m_old));
  EXPECT_EQ(Types(Records(m_path)),
            (std::vector<uint16_t>{TRACE_OPEN, TRACE_LINE, TRACE_LINE, TRACE_CLOSE}));
}

// Open marks the object as open even when it can't create the file, and only Close clears that
// mark. Correcting the folder therefore has no effect until the object has been closed and opened
// again. The missing folder isn't created.
TEST_F(TraceTest, AFailedOpenLeavesTracingOffUntilClosed) {
  const std::string missing = testsupport::TestMachineRoot() + "/no-such-folder";
  SetRootDirectory(missing);
  DTrace trace;
  trace.Open();
  trace.Line("lost");
  EXPECT_FALSE(fs::exists(missing));

  SetRootDirectory(fs::path(m_path).parent_path().string());
  trace.Open();  // still marked open: nothing happens
  EXPECT_FALSE(fs::exists(m_path));
  trace.Close();
  trace.Open();
  trace.Line("kept");
  trace.Close();
  EXPECT_EQ(PayloadText(Records(m_path)[1]), "kept");
}

// A record's 16-bit length cannot describe a longer payload; writing it anyway would break the
// framing of every record after it.
TEST_F(TraceTest, PayloadsTooLongForARecordAreNotWritten) {
  // The header's 34 bytes count towards the 16-bit length, so the largest payload is 65535 - 34 =
  // 65501 bytes.
  const std::vector<uint8_t> largest(kTraceMaxPayload, 0x11);
  const std::vector<uint8_t> tooLong(kTraceMaxPayload + 1, 0x22);
  DTrace trace;
  trace.Open();
  // Comes before the valid write on purpose of order: being refused for its size must not switch
  // tracing off, or the next record would be missing too.
  trace.Write(tooLong.data(), tooLong.size(), nullptr, TRACE_RECEIVED);
  trace.Write(largest.data(), largest.size(), nullptr, TRACE_RECEIVED);
  trace.Close();
  const std::vector<TraceRecord> records = Records(m_path);
  ASSERT_EQ(Types(records), (std::vector<uint16_t>{TRACE_OPEN, TRACE_RECEIVED, TRACE_CLOSE}));
  EXPECT_EQ(records[1].header.length, 0xFFFF);
  EXPECT_EQ(records[1].payload, largest);
}

// Lowers the file size limit of this process so that writes past `bytes` fail, as on a full disk.
class FileSizeLimit {
 public:
  // By default, passing the limit raises SIGXFSZ and ends the process; with the signal ignored,
  // the write fails with an error instead. The handler is changed before the limit so that there
  // is no moment in between. Only the soft limit is lowered, which lets an unprivileged process
  // raise it again later.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_saved;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Undoes the two steps in reverse order: the limit goes back first, while the signal is still
  // ignored.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
  }
  // A copy would restore the limit and the handler a second time, possibly in the middle of
  // another object's scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_saved{};
  void (*m_savedHandler)(int) = nullptr;
};

// The 134-byte record is cut off after 40 bytes, and from then on nothing more may be written, not
// even the close record.
TEST_F(TraceTest, AFailedWriteStopsTracingForTheRestOfTheRun) {
  DTrace trace;
  trace.Open();
  trace.Line("before");
  // Taken after the first line, so the limit below lets in exactly 40 bytes of the next record.
  const uintmax_t sizeBefore = fs::file_size(m_path);
  const std::vector<uint8_t> big(100, 0xAB);
  {
    // Ends with the block, so the later lines would fit on the disk again. Their absence shows
    // that the trace switched itself off.
    FileSizeLimit limit(sizeBefore + 40);  // the header and 6 payload bytes fit
    trace.Write(big.data(), big.size(), nullptr, TRACE_SENT);
  }
  trace.Line("after");
  // Has no effect, because the object still counts as open after the failed write.
  trace.Open();
  trace.Line("after reopening");
  trace.Close();
  EXPECT_EQ(fs::file_size(m_path), sizeBefore + 40);
  // The 40 bytes stay in the file as an incomplete record, which the reader reports as truncated
  // after the two whole ones.
  const std::vector<TraceRecord> records = Records(m_path, TraceReadStatus::kTruncated);
  EXPECT_EQ(Types(records), (std::vector<uint16_t>{TRACE_OPEN, TRACE_LINE}));
}

// The open record and "a" end at byte 97, and the garbage reaches to 197. Line "b" must start at
// 97, and the file must end with the last record at 166; otherwise 31 bytes of garbage would
// remain and reading wouldn't end cleanly.
TEST_F(TraceTest, EveryRecordCutsWhatLiesPastItInTheFile) {
  DTrace trace;
  trace.Open();
  trace.Line("a");
  {
    // The inner block closes this stream, so its bytes are in the file before the next line is
    // traced.
    std::ofstream garbage(m_path, std::ios::binary | std::ios::app);
    garbage << std::string(100, '\xff');
  }
  trace.Line("b");
  trace.Close();
  EXPECT_EQ(Types(Records(m_path)),
            (std::vector<uint16_t>{TRACE_OPEN, TRACE_LINE, TRACE_LINE, TRACE_CLOSE}));
}

// What a writer puts in its n-th message, so that a reader can tell any torn record.
std::vector<uint8_t> MessageOf(uint8_t writer, uint32_t n) {
  // Sizes run from 5 to 304 bytes and change from message to message: writer 1 with n = 2 gives 5
  // + 15 = 20. The first five bytes hold the writer and the number, low byte first, and the rest
  // depends on both, so bytes from another message don't match.
  std::vector<uint8_t> bytes(5 + (n * 7 + writer) % 300);
  bytes[0] = writer;
  for (size_t i = 0; i < 4; ++i) bytes[1 + i] = uint8_t(n >> (8 * i));
  for (size_t i = 5; i < bytes.size(); ++i) bytes[i] = uint8_t(writer * 31 + n + i);
  return bytes;
}

// Order is only required within each writer. Records of different writers may mix freely, so each
// writer is checked against its own counter.
TEST_F(TraceTest, ConcurrentWritersKeepEveryRecordWholeAndInOrder) {
  constexpr uint8_t kWriters = 4;
  constexpr uint32_t kRecords = 3000;
  DTrace trace;
  trace.Open();
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. It is read after the joins.
  std::vector<uint32_t> threadIds(kWriters);
  std::vector<std::thread> writers;
  for (uint8_t w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while the thread runs; the rest is
    // shared by reference and outlives the threads through the joins below.
    writers.emplace_back([&, w] {
      threadIds[w] = static_cast<uint32_t>(gettid());
      // Gives each writer its own port, so a header paired with another writer's payload is
      // noticed.
      const AddrForm addr = MakeInetAddrForm(6, {10, 0, 0, w}, 1000 + w);
      for (uint32_t n = 0; n < kRecords; ++n) {
        const std::vector<uint8_t> message = MessageOf(w, n);
        trace.Write(message.data(), message.size(), &addr, TRACE_SENT);
        if (n % 10 == 0) trace.Line("writer %u record %u", w, n);
      }
    });
  }
  // All writers must be finished before Close, or records written after it would be lost and the
  // counts below would fall short.
  for (std::thread& t : writers) t.join();
  trace.Close();

  std::vector<uint32_t> nextMessage(kWriters, 0);
  std::vector<uint32_t> nextLine(kWriters, 0);
  const std::vector<TraceRecord> records = Records(m_path);
  for (const TraceRecord& r : records) {
    if (r.header.type != TRACE_SENT && r.header.type != TRACE_LINE) continue;
    if (r.header.type == TRACE_LINE) {
      unsigned w = 0, n = 0;
      ASSERT_EQ(std::sscanf(PayloadText(r).c_str(), "writer %u record %u", &w, &n), 2);
      ASSERT_LT(w, kWriters);
      // Lines are written for n = 0, 10, 20 and so on, so the next one expected from the same
      // writer is 10 higher.
      ASSERT_EQ(n, nextLine[w]);
      EXPECT_EQ(r.header.thread, threadIds[w]);
      nextLine[w] += 10;
      continue;
    }
    // Fatal, since the first payload byte is read next and then used as an index.
    ASSERT_FALSE(r.payload.empty());
    const uint8_t w = r.payload[0];
    ASSERT_LT(w, kWriters);
    // Rebuilds the message expected next from this writer. A torn, lost, repeated or reordered one
    // fails here, and stopping at once avoids a flood of follow-up failures.
    ASSERT_EQ(r.payload, MessageOf(w, nextMessage[w]));
    EXPECT_EQ(r.header.thread, threadIds[w]);
    EXPECT_EQ(ViewAddrForm(r.header.addr).port, 1000 + w);
    ++nextMessage[w];
  }
  // Catches records missing at the end, which the in-order check above can't see.
  EXPECT_EQ(nextMessage, std::vector<uint32_t>(kWriters, kRecords));
  EXPECT_EQ(records.front().header.type, TRACE_OPEN);
  EXPECT_EQ(records.back().header.type, TRACE_CLOSE);
}

}  // namespace
