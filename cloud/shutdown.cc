#include "cloud/shutdown.h"

#include "engine/vortanif.h"
#include "service/control_codes.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"

DShutdownThd::DShutdownThd(uint32_t* shutCmd, int32_t* shutArg, platform::Event* doneEvent)
    : DOnDemandThdBase("Shutdown", 0), m_shutCmd(shutCmd), m_shutArg(shutArg), m_doneEvent(doneEvent) {}

DShutdownThd::~DShutdownThd() { Kill(); }

// The engine hears the command while every other thread still runs; an engine that refuses it
// makes the stop a plain one with no role change.
uint32_t DShutdownThd::Run() {
  g_eventLog.Report(CMEV_SHUTDOWN);
  if (g_vortanIf.JShutdown(*m_shutCmd) != CLSTATUS_SUCCESS) {
    *m_shutCmd = SHUT_STOP;
    *m_shutArg = 0;
  }
  m_doneEvent->Set();
  return 0;
}
