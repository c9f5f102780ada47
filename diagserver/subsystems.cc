/*
 * Keeps each subsystem's holder in a function-local static, built thread-safely at the first call;
 * the subsystem inside is made later, by Create or Get.
 */
#include "diagserver/subsystems.h"


namespace harrowd {

ProcessWide<CAstTechReportSubsystem>& TechReportSubsystem() {
  static ProcessWide<CAstTechReportSubsystem> subsystem;
  return subsystem;
}

ProcessWide<CAstDiagnosticSubsystem>& DiagnosticSubsystem() {
  static ProcessWide<CAstDiagnosticSubsystem> subsystem;
  return subsystem;
}

ProcessWide<CAstEventSubsystem>& EventSubsystem() {
  static ProcessWide<CAstEventSubsystem> subsystem;
  return subsystem;
}

}  // namespace harrowd
