// CAstTechReportSubsystem, the technical report subsystem: gathers this node's diagnostic data,
// or every node's, into the event file RootDirectory/AST/TechReport/Events.txt (each node under a
// header line, through the ICLDumpData face of its AST object), packs the report directory into
// cabinets, and keeps the event file from growing without bound (the first oversize file becomes
// OldEvents.txt, later ones are deleted). Every failure is traced; a report never fails its caller.
// Reports run one at a time in a process: two at once would interleave their writes inside the
// shared event file. Each report done is told to the Sentrel page: what triggered it, the nodes it
// gathered and left out, and its cabinets.
// Safe for concurrent use; GenerateTechnicalReport is for a thread that is not answering a call of
// its apartment (it waits for the nodes' answers).
#pragma once

#include <mutex>
#include <string>

#include "diagserver/process_wide.h"
#include "platform/com/hresult.h"

namespace harrowd {

class CAstTechReportSubsystem {
 public:
  com::HRESULT Init();
  // `trigger` says what the report is for (the event that triggered it, or who asked), for the page.
  void GenerateTechnicalReport(short allNodes, const std::string& trigger);

 private:
  std::mutex reportMu_;  // held for a whole report
};

// The process's instance.
ProcessWide<CAstTechReportSubsystem>& TechReportSubsystem();

}  // namespace harrowd
