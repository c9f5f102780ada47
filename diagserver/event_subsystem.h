// CAstEventSubsystem, the event subsystem: reads the engine's event log and hands each new event to
// diagnosis.
// Its work comes with the units that build it out; until then it starts and does nothing.
// Safe for concurrent use.
#pragma once

#include "platform/com/hresult.h"

namespace harrowd {

class CAstEventSubsystem {
 public:
  com::HRESULT Init();
};

}  // namespace harrowd
