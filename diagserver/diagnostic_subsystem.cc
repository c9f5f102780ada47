#include "diagserver/diagnostic_subsystem.h"

namespace harrowd {

com::HRESULT CAstDiagnosticSubsystem::Init() { return com::S_OK; }

}  // namespace harrowd
