#include "diagserver/event_subsystem.h"

namespace harrowd {

com::HRESULT CAstEventSubsystem::Init() { return com::S_OK; }

}  // namespace harrowd
