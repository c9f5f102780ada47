/*
 * Reports successful start-up and accepts report requests without acting on them.
 */
#include "diagserver/techreport_subsystem.h"

namespace harrowd {

com::HRESULT CAstTechReportSubsystem::Init() { return com::S_OK; }

void CAstTechReportSubsystem::GenerateTechnicalReport(short) {}

}  // namespace harrowd
