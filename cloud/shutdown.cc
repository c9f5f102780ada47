#include "cloud/shutdown.h"

#include "service/eventlog.h"
#include "service/events.h"

DShutdownThd::DShutdownThd(uint32_t* shutCmd, int32_t* shutArg, platform::Event* doneEvent)
    : DOnDemandThdBase("Shutdown", 0), m_shutCmd(shutCmd), m_shutArg(shutArg), m_doneEvent(doneEvent) {}

DShutdownThd::~DShutdownThd() { Kill(); }

// A plain stop keeps the command and the anchor request as the control code set them.
uint32_t DShutdownThd::Run() {
  g_eventLog.Report(CMEV_SHUTDOWN);
  m_doneEvent->Set();
  return 0;
}
