// `trevel trace` run as a user would, on files the trace object wrote and on files written by
// hand: what it prints, and how it ends on missing, foreign and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/logpath.h"
#include "platform/host.h"
#include "service/trace.h"
#include "service/trace_record.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"

namespace {

using testsupport::CliRun;
using testsupport::RunTrevel;

// Counted in 100 ns steps from 1601: 13348638245 seconds and 1234567 steps, which is why the
// printed time has seven decimals.
constexpr uint64_t k20240102030405 = 133486382451234567ull;  // 2024-01-02 03:04:05.1234567 UTC

std::string Scratch(const char* name) { return testsupport::TestMachineRoot() + "/" + name; }

// Writes one record as header plus payload. The length field counts the header too: 34 bytes of
// header and the 15 of the "joined" line give 49. All records share one time, so the expected text
// can be written out in full.
void AppendRecord(std::string* file, uint16_t type, uint32_t thread, const AddrForm& addr,
                  const std::string& payload) {
  TraceHeader header;
  header.type = type;
  header.length = static_cast<uint16_t>(kTraceHeaderSize + payload.size());
  header.thread = thread;
  header.time = k20240102030405;
  header.addr = addr;
  const TraceHeaderBytes bytes = EncodeTraceHeader(header);
  file->append(bytes.begin(), bytes.end());
  file->append(payload);
}

std::string OpenPayload(const char* computer) {
  const TraceOpenBytes bytes =
      EncodeTraceOpen({kTraceMagic, kTraceVersion, kTracePlatformNt, computer});
  return std::string(bytes.begin(), bytes.end());
}

// Truncates, so a file left by an earlier run does not show through, and returns the path for use
// directly as an argument.
std::string WriteFile(const char* name, const std::string& bytes) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// open, line, sent (18 bytes), received (2 bytes), close: every record kind once.
std::string HandWrittenTrace() {
  // The record sizes are 62, 49, 52, 36 and 34 bytes, so the records start at 0, 62, 111, 163 and
  // 199 and the file ends at 233. The damage cases below rely on these offsets: changing a payload
  // here moves them.
  std::string file;
  AppendRecord(&file, TRACE_OPEN, 77, {}, OpenPayload("NODE1"));
  AppendRecord(&file, TRACE_LINE, 77, {}, "joined \"Sales\"\n");
  std::string message;
  // Bytes 0 to 17, one full dump row of 16 and a short one of 2. Read as a message, the first two
  // give tag 0x0100 and the next two a length of 0x0302 (770), while 14 bytes follow: malformed.
  for (int i = 0; i < 18; ++i) message += static_cast<char>(i);
  AppendRecord(&file, TRACE_SENT, 78, MakeInetAddrForm(6, {10, 1, 2, 3}, 7358), message);
  // Two bytes are fewer than the four of a message header, so no tag can be read and the dump
  // stands alone.
  AppendRecord(&file, TRACE_RECEIVED, 79, MakeInetAddrForm(6, {192, 0, 2, 9}, 40000), "\xab\xcd");
  AppendRecord(&file, TRACE_CLOSE, 77, {}, "");
  return file;
}

TEST(TrevelTrace, PrintsEveryKindOfRecord) {
  // The exit status stays 0 although two payloads are not valid messages: the trace file itself is
  // whole.
  const CliRun run = RunTrevel({"trace", WriteFile("hand.trc", HandWrittenTrace())});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            "open      2024-01-02 03:04:05.1234567 UTC  thread 77\n"
            "          magic 0x266d4326 version 2 platform 2 computer \"NODE1\"\n"
            "line      2024-01-02 03:04:05.1234567 UTC  thread 77\n"
            "          \"joined \\\"Sales\\\"\\x0a\"\n"
            "sent      2024-01-02 03:04:05.1234567 UTC  thread 78  to 10.1.2.3:7358\n"
            "          tag 0x0100, 18 bytes, malformed: length does not match the header\n"
            "          00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
            "          10 11\n"
            "received  2024-01-02 03:04:05.1234567 UTC  thread 79  from 192.0.2.9:40000\n"
            "          2 bytes, not a message\n"
            "          ab cd\n"
            "close     2024-01-02 03:04:05.1234567 UTC  thread 77\n");
}

TEST(TrevelTrace, ReadsWhatTheTraceObjectWrote) {
  // Tag 0x0003 with a length of 8, but 2 bytes follow the four of the header.
  const uint8_t message[] = {0x03, 0x00, 0x08, 0x00, 0x01, 0x00};
  const AddrForm peer = MakeInetAddrForm(6, {192, 0, 2, 7}, 7358);
  DTrace trace;
  trace.Open();
  trace.Line("start %s", "ok");
  trace.Write(message, sizeof message, &peer, TRACE_RECEIVED);
  // Closed before trevel reads the file, so the close record is expected in the output too.
  trace.Close();
  char path[PATH_MAX];
  // Asks for the path by the same kind of name instead of taking it from the trace object; 0 means
  // success.
  ASSERT_EQ(MakeLogPath(path, sizeof path, ".trc", LOGPATH_PLAIN), 0u);

  const CliRun run = RunTrevel({"trace", path});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string thread = "  thread " + std::to_string(gettid());
  // The open record holds at most 15 characters of the name, so a longer one is expected cut.
  const std::string computer = platform::ComputerName().substr(0, 15);
  // The times are those of the run and cannot be known, so pieces are searched for instead of
  // comparing the whole output. The newline before "close" ties it to the start of a line.
  for (const std::string& expected : std::vector<std::string>{
           "open      ", "computer \"" + computer + "\"\n", thread + "\n",
           "          \"start ok\"\n", thread + "  from 192.0.2.7:7358\n",
           "          tag 0x0003, 6 bytes, malformed: length does not match the header\n"
           "          03 00 08 00 01 00\n",
           "\nclose     "}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

TEST(TrevelTrace, DecodesMessages) {
  std::string file;
  AppendRecord(&file, TRACE_OPEN, 77, {}, OpenPayload("NODE1"));
  // An element is a 2-byte type, a 2-byte length and its data, low byte first: 6 + 8 + 10 = 24
  // bytes, the 0x18 in the header. With the header's four the output says 28. The name is UTF-16
  // without a terminator.
  const uint8_t findAnchor[] = {
      0x32, 0x40, 0x18, 0x00,                          // CMMSG_FIND_ANCHOR, 24 bytes follow
      0x13, 0x00, 0x02, 0x00, 0x03, 0x01,              // ELEM_VERSION
      0x14, 0x00, 0x04, 0x00, 0xff, 0xff, 0xff, 0xff,  // ELEM_SENDER, null
      0x05, 0x00, 0x06, 0x00, 'P', 0, 'C', 0, '1', 0,  // ELEM_NODE_NAME
  };
  // Built from a pair of iterators because the message contains zero bytes, at which a C string
  // would end.
  AppendRecord(&file, TRACE_SENT, 78, MakeInetAddrForm(14, {231, 1, 1, 1}, 7358),
               std::string(std::begin(findAnchor), std::end(findAnchor)));
  const CliRun run = RunTrevel({"trace", WriteFile("decoded.trc", file)});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("          CMMSG_FIND_ANCHOR, 28 bytes\n"
                         "          ELEM_VERSION 0x0103\n"
                         "          ELEM_SENDER <null>\n"
                         "          ELEM_NODE_NAME \"PC1\"\n"),
            std::string::npos)
      << run.out;
}

// Records ahead of the damage are still printed, so a case gives both the message and the number
// of records expected before it. The cut falls at byte 131, inside the third record, yet the
// offset reported is 111, where that record starts. The 40 bytes of tail are more than a header's
// 34, so they count as a damaged record and not as a cut one.
TEST(TrevelTrace, MissingForeignAndDamagedFilesExitOne) {
  const std::string good = HandWrittenTrace();
  std::string badOpen = good;
  // The first byte after the record header, so the header stays valid and the magic alone is
  // wrong.
  badOpen[kTraceHeaderSize] = 'X';  // the magic
  struct Case {
    const char* what;
    std::string path;
    const char* message;
    size_t recordsPrinted;
  } cases[] = {
      {"missing", Scratch("absent.trc"), "no such file", 0},
      {"folder", testsupport::TestMachineRoot(), "access denied or not a file", 0},
      {"empty", WriteFile("empty.trc", ""), "not a trace file", 0},
      {"text", WriteFile("text.trc", std::string(200, 'a')), "not a trace file", 0},
      {"bad magic", WriteFile("magic.trc", badOpen), "not a trace file", 0},
      {"cut inside the third record", WriteFile("cut.trc", good.substr(0, 62 + 49 + 20)),
       "file ends inside a record at offset 111", 2},
      {"damaged tail", WriteFile("tail.trc", good + std::string(40, '\xff')),
       "damaged record at offset 233", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun run = RunTrevel({"trace", c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("trevel trace: " + c.path + ": " + c.message + "\n"),
              std::string::npos)
        << run.out;
    size_t printed = 0;
    // A record's heading holds this text once, so the matches count the records. The step past a
    // match keeps the search from finding it again.
    for (size_t at = 0; (at = run.out.find(" UTC  thread ", at)) != std::string::npos; ++at) {
      ++printed;
    }
    EXPECT_EQ(printed, c.recordsPrinted) << run.out;
  }
}

TEST(TrevelTrace, BadArgumentsExitTwo) {
  // "--bogus" must be taken as an unknown option and not as the name of a missing file, which
  // would end with 1.
  const std::initializer_list<std::string> bad[] = {
      {"trace"}, {"trace", "a", "b"}, {"trace", "--bogus"}};
  for (const auto& args : bad) {
    const CliRun run = RunTrevel(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("usage: trevel trace FILE"), std::string::npos) << run.out;
  }
}

}  // namespace
