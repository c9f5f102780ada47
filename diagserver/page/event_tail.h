// The newest events of the engine's event log as the Sentrel page lists them: each record's
// number, type, time, source, event name and message text. The store is read from where the last
// read ended, so that a refresh costs only the records written since, and only those it keeps are
// formatted.
// Thread-compatible: owned by the page's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/eventlog.h"

namespace harrowd::page {

struct PageEvent {
  uint32_t number = 0;
  uint16_t type = 0;  // platform::kEventTypeError, ...
  uint32_t time = 0;  // seconds since 1970
  std::string source;
  std::string name;  // the event's name, or its identifier in hexadecimal
  std::string text;  // the formatted message, or the record's strings when there is none
};

class EventTail {
 public:
  EventTail(std::string storePath, size_t keep) : reader_(std::move(storePath)), keep_(keep) {}

  // Takes the records written since the last call; false when the store could not be read (the
  // events held stay).
  bool Refresh();
  // Oldest first; at most `keep`.
  const std::deque<PageEvent>& Events() const { return events_; }

 private:
  // The newest `keep` records written since the last call, oldest first.
  bool ReadNewest(std::deque<platform::EventStoreRecord>* fresh);

  platform::EventStoreReader reader_;
  size_t keep_;
  uint32_t next_ = 1;
  std::deque<PageEvent> events_;
};

}  // namespace harrowd::page
