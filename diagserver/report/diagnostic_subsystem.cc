#include "diagserver/report/diagnostic_subsystem.h"

#include <algorithm>
#include <string>

#include "common/regkey.h"
#include "diagserver/main_thread.h"
#include "diagserver/settings/sentrel_settings.h"
#include "diagserver/report/techreport_subsystem.h"
#include "diagserver/trace_call.h"
#include "diagserver/typelib.h"
#include "platform/string_printf.h"
#include "service/events.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

// The event as the Sentrel page names a report's trigger: its name, number and text.
std::string TriggerText(const AstEvent& event) {
  const char* name = EventName(event.eventId);
  std::string text = name != nullptr ? name : platform::StringPrintf("0x%08X", event.eventId);
  text += platform::StringPrintf(" (record %u)", event.recordNumber);
  if (!event.messageText.empty()) text += ": " + event.messageText;
  return text;
}

}  // namespace

// The subsystem keeps no AST object of its own: the alert goes through the server's own object
// (main_thread::PostState), and an object held here would keep a local server from ever ending.
com::HRESULT CAstDiagnosticSubsystem::Init() {
  CLTracefile::Trace("CAstDiagnosticSubsystem::CAstDiagnosticSubsystem()\n");
  std::lock_guard lock(mu_);
  cloud_ = trevelapi::CreateCloudApi();
  TraceCall("pUnknown->QueryInterface(IID_ICLCloud,...)", com::S_OK);
  return com::S_OK;
}

std::string CAstDiagnosticSubsystem::CabinetNameText() {
  std::lock_guard lock(mu_);
  std::string name;
  if (cloud_ == nullptr || com::Failed(cloud_->GetCabinetName(&name))) return "";
  return name;
}

bool CAstDiagnosticSubsystem::Ignored(uint32_t eventId) const {
  std::lock_guard lock(mu_);
  return std::find(ignored_.begin(), ignored_.end(), eventId) != ignored_.end();
}

void CAstDiagnosticSubsystem::IgnoreNamesContaining(const std::string& token) {
  std::lock_guard lock(mu_);
  for (const EventNameRow& row : g_eventNameTable) {
    if (std::string_view(row.name).find(token) == std::string_view::npos) continue;
    if (std::find(ignored_.begin(), ignored_.end(), row.id) == ignored_.end()) ignored_.push_back(row.id);
  }
}

// The list's key is opened with create rights, so it exists after the first event. An empty
// token (a list ending in ";" or holding ";;") is skipped: every name contains it, so it would
// silence every alert.
void CAstDiagnosticSubsystem::LoadIgnoreList() {
  CLRegKey filter(kEventFilterKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  const std::string list = filter.ReadString("Filter Event List", "");
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const size_t end = std::min(list.find(';', start), list.size());
    const std::string token = list.substr(start, end - start);
    CLTracefile::Trace("%s\n", token.c_str());
    if (!token.empty()) IgnoreNamesContaining(token);
    start = end + 1;
  }
}

bool CAstDiagnosticSubsystem::Diagnose(const AstEvent& event) {
  LoadIgnoreList();
  const SentrelSettings settings = ReadSentrelSettings();
  CLTracefile::Trace("pAstEvent->m_nSeverity = %d\n", event.m_nSeverity);
  if (event.m_nSeverity > static_cast<int16_t>(settings.severityLevel & 0xFFFF)) return true;
  CLTracefile::Trace("Checking to see if event should be ignored...\n");
  if (Ignored(event.eventId)) return true;
  CLTracefile::Trace("Event should not be ignored\n");
  CLTracefile::Trace("Generating Technical Report\n");
  TechReportSubsystem().Get().GenerateTechnicalReport(static_cast<short>(settings.dataCollectionFlag),
                                                      TriggerText(event));
  main_thread::PostState(ASTState_ReportReady);
  return true;
}

ProcessWide<CAstDiagnosticSubsystem>& DiagnosticSubsystem() {
  static ProcessWide<CAstDiagnosticSubsystem> subsystem;
  return subsystem;
}

}  // namespace harrowd
