// `trevel trace FILE`: prints every record of a binary trace file, one header line each (type,
// UTC time, writing thread, peer address) followed by its payload: the open record's fields, the
// line's text, a message as its tag name and elements (messaging/msg_text.h).
// Exit status 0 when the whole file was read, 1 for a missing, foreign or damaged file, 2 for bad
// arguments. Owned by the command line's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "service/trace_reader.h"

namespace tools {

// Turns the bytes of a sent or received message into lines of text (joined by '\n').
using MessageFormatter = std::string (*)(std::span<const uint8_t> message);

// "2024-01-02 03:04:05.1234567 UTC" for 100 ns units since 1601.
std::string TraceTimeText(uint64_t time);

// The record's header line and its payload's lines, each ended by '\n'.
std::string TraceRecordText(const TraceRecord& record, MessageFormatter messages);

// Prints the records of `path` to `out`, and what stopped the reading to `err`.
int PrintTraceFile(const std::string& path, MessageFormatter messages, FILE* out, FILE* err);

int TraceCommand(int argc, char** argv);

}  // namespace tools
