// CAstTechReportSubsystem, the technical report subsystem: builds a report of this node, or of
// every node of its cloud, into the report folder and its cabinets.
// Its work comes with the units that build it out; until then it starts and does nothing.
// Safe for concurrent use.
#pragma once

#include "platform/com/hresult.h"

namespace harrowd {

class CAstTechReportSubsystem {
 public:
  com::HRESULT Init();
  void GenerateTechnicalReport(short allNodes);
};

}  // namespace harrowd
