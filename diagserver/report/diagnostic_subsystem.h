// CAstDiagnosticSubsystem, the diagnostic subsystem: decides for each engine event whether it
// calls for a technical report. An event at least as severe as "Severity Level" and not on the
// ignore list builds the report at once, on the calling thread, and then raises the alert: the
// main thread sets the server's State to ReportReady, which every connected sink hears. The
// settings are read again for every event. The ignore list holds the identifiers of every event
// table name that contains a name of "Filter Event List"; it only grows while the process runs.
// It also holds the product API's cloud interface, which gives the reports' cabinets their name.
// Safe for concurrent use (Diagnose is meant for the processing thread alone).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagserver/report/ast_event.h"
#include "diagserver/process_wide.h"
#include "platform/com/hresult.h"
#include "standins/trevelapi/trevelapi.h"

namespace harrowd {

class CAstDiagnosticSubsystem {
 public:
  com::HRESULT Init();
  // Always true: whatever became of the report, the event has been diagnosed.
  bool Diagnose(const AstEvent& event);
  // Whether the event identifier is on the ignore list now.
  bool Ignored(uint32_t eventId) const;
  // The name text of cabinet files: the cloud's name, or this computer's outside a cloud.
  std::string CabinetNameText();

 private:
  void LoadIgnoreList();
  void IgnoreNamesContaining(const std::string& token);

  mutable std::mutex mu_;
  std::vector<uint32_t> ignored_;  // guarded by mu_
  std::unique_ptr<trevelapi::ICLCloud> cloud_;  // guarded by mu_; made by Init
};

// The process's instance.
ProcessWide<CAstDiagnosticSubsystem>& DiagnosticSubsystem();

}  // namespace harrowd
