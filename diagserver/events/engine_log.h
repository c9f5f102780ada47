// The engine log handle: the engine's event log ("Vortan") as the event reader reads it through
// the product API's ICLEvent. The API object is made on the first open and kept; the log is opened
// at the start of every read cycle and closed at its end, while the reading position (the number
// of the next record, once the change notification is armed) persists. Opening and closing of
// every handle of the process is serialised by one mutex.
// Thread-compatible: made on one thread, then used by the reader thread alone.
#pragma once

#include <cstdint>
#include <memory>

#include "standins/trevelapi/trevelapi.h"

namespace harrowd {

class EngineLog {
 public:
  // Opens the log unless it is open; false when it is not open afterwards.
  bool Open();
  void Close();

  // The API's interface, or null when the API object could not be made.
  trevelapi::ICLEvent* Api() const { return api_.get(); }

  bool positionKnown = false;
  uint32_t nextRecord = 0;

 private:
  std::unique_ptr<trevelapi::ICLEvent> api_;
  bool open_ = false;
};

}  // namespace harrowd
