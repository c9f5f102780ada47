#include "tools/trace_command.h"

#include <ctime>

#include "platform/syscall.h"
#include "platform/systime.h"
#include "platform/terminal_text.h"
#include "tools/usage.h"
#include "wire/msg_text.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadFile = 1;

// Ten spaces put payload text under the time: the type column is nine wide, plus one space.
constexpr char kIndent[] = "          ";

const char* TypeName(uint16_t type) {
  switch (type) {
    case TRACE_OPEN: return "open";
    case TRACE_CLOSE: return "close";
    case TRACE_SENT: return "sent";
    case TRACE_RECEIVED: return "received";
    case TRACE_LINE: return "line";
    default: return "unknown";
  }
}

// The peer of a message, or any address a record carries; nothing when it is all zero.
std::string AddressText(const TraceHeader& header) {
  if (IsZeroAddr(header.addr)) return "";
  const char* role = header.type == TRACE_SENT       ? "to"
                     : header.type == TRACE_RECEIVED ? "from"
                                                     : "address";
  return std::string("  ") + role + " " + AddrFormText(header.addr);
}

std::string OpenText(std::span<const uint8_t> payload) {
  TraceOpenPayload open;
  if (!DecodeTraceOpen(payload, &open)) return "(malformed open record)";
  char text[64];
  std::snprintf(text, sizeof text, "magic 0x%08x version %u platform %u computer ", open.magic,
                open.version, open.platform);
  return text + platform::TerminalQuoted(open.computer);
}

// A trace line's text, quoted and safe for the terminal.
std::string LineText(std::span<const uint8_t> payload) {
  return platform::TerminalQuoted(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

std::string Indented(const std::string& lines) {
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find('\n', start);
    const size_t stop = end == std::string::npos ? lines.size() : end;
    out += kIndent + lines.substr(start, stop - start) + "\n";
    // Steps over the newline, or past the end when there was none, which ends the loop: "a\n\nb"
    // gives three indented lines, "a\n" gives one.
    start = stop + 1;
  }
  return out;
}

std::string PayloadText(const TraceRecord& record, MessageFormatter messages) {
  const std::span<const uint8_t> payload(record.payload);
  switch (record.header.type) {
    case TRACE_OPEN: return Indented(OpenText(payload));
    case TRACE_LINE: return Indented(LineText(payload));
    case TRACE_SENT:
    case TRACE_RECEIVED: return Indented(messages(payload));
    // Close records and unknown types print their header line alone.
    default: return "";
  }
}

std::string OpenErrorText(uint32_t error) {
  switch (error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return "no such file";
    case platform::kErrorAccessDenied: return "access denied or not a file";
    default: return "error " + std::to_string(error);
  }
}

// Expects a status that ended the reading early: PrintTraceFile deals with kRecord and kEnd before
// it calls this.
const char* StopText(TraceReadStatus status) {
  switch (status) {
    case TraceReadStatus::kTruncated: return "file ends inside a record";
    case TraceReadStatus::kCorrupt: return "damaged record";
    default: return "read error";
  }
}

// Decoding as an open record is not enough; the magic must match too.
bool IsTraceStart(const TraceRecord& record) {
  TraceOpenPayload open;
  return record.header.type == TRACE_OPEN && DecodeTraceOpen(record.payload, &open) &&
         open.magic == kTraceMagic;
}

int Fail(FILE* err, const std::string& path, const std::string& why) {
  std::fprintf(err, "trevel trace: %s: %s\n", path.c_str(), why.c_str());
  return kExitBadFile;
}

}  // namespace

std::string TraceTimeText(uint64_t time) {
  // Both operands become signed before the subtraction, so a time before 1970 gives a negative
  // count of seconds instead of wrapping to a huge one.
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(time / platform::kSystemTimeUnitsPerSecond) -
                                             static_cast<int64_t>(platform::kSecondsFrom1601To1970));
  tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return "(time out of range)";
  char text[64];
  // The remainder below one second is in 100 ns units, hence seven digits: 5 units print as
  // .0000005.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%07u UTC", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<unsigned>(time % platform::kSystemTimeUnitsPerSecond));
  return text;
}

std::string TraceRecordText(const TraceRecord& record, MessageFormatter messages) {
  char head[96];
  std::snprintf(head, sizeof head, "%-9s %s  thread %u", TypeName(record.header.type),
                TraceTimeText(record.header.time).c_str(), record.header.thread);
  return head + AddressText(record.header) + "\n" + PayloadText(record, messages);
}

int PrintTraceFile(const std::string& path, MessageFormatter messages, FILE* out, FILE* err) {
  DTraceReader reader;
  const ClStatus error = reader.Open(path);
  if (!error.IsSuccess()) return Fail(err, path, OpenErrorText(error.Code()));
  TraceRecord record;
  TraceReadStatus status = reader.Next(&record);
  if (status != TraceReadStatus::kRecord || !IsTraceStart(record)) {
    return Fail(err, path, "not a trace file");
  }
  // Starts with the record already read for the check, so the open record is printed as well.
  for (; status == TraceReadStatus::kRecord; status = reader.Next(&record)) {
    std::fputs(TraceRecordText(record, messages).c_str(), out);
  }
  // Records printed before the reading stopped stay on the output; only the exit status and the
  // message tell of the failure.
  if (status == TraceReadStatus::kEnd) return kExitOk;
  return Fail(err, path, std::string(StopText(status)) + " at offset " +
                             std::to_string(reader.Offset()));
}

int TraceCommand(int argc, char** argv) {
  if (argc != 1) return UsageError("trace", "takes one trace file");
  if (argv[0][0] == '-') return UsageError("trace", std::string("unknown option ") + argv[0]);
  return PrintTraceFile(argv[0], messaging::MessageText, stdout, stderr);
}

}  // namespace tools
