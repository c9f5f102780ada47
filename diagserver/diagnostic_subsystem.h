// CAstDiagnosticSubsystem, the diagnostic subsystem: decides which events call for a report, runs
// it and announces it.
// Its work comes with the units that build it out; until then it starts and does nothing.
// Safe for concurrent use.
#pragma once

#include "platform/com/hresult.h"

namespace harrowd {

class CAstDiagnosticSubsystem {
 public:
  com::HRESULT Init();
};

}  // namespace harrowd
