// AstEvent: one engine event as the server diagnoses it, taken from a record of the engine's
// event log: its identifier (all 32 bits), number, type, source, category, time and message text.
// A value type: owned by the queue while queued, then by the thread that diagnoses it.
#pragma once

#include <cstdint>
#include <string>

namespace harrowd {

struct AstEvent {
  uint32_t eventId = 0;
  uint32_t recordNumber = 0;
  int16_t m_nSeverity = 0;  // the record's event type: 1 error, 2 warning, 4 information, ...
  std::string sourceName;
  uint16_t category = 0;
  uint32_t timeGenerated = 0;  // seconds since 1 January 1970
  std::string messageText;     // empty when the text could not be formatted
};

}  // namespace harrowd
