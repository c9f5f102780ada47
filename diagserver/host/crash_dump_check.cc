/*
 * Asks the product API for a crash dump, turns the file's time into a sortable text and compares
 * it with the text stored for the last reported dump. A later one leads to a report through a new
 * AST object, and its text is stored only after that. A failure before the report is requested
 * leaves the stored time as it was.
 */
#include "diagserver/host/crash_dump_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/regkey.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/settings/sentrel_keys.h"
#include "diagserver/trace_call.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "standins/scrivel/tracefile.h"
#include "standins/trevelapi/trevelapi.h"

namespace harrowd {
namespace {

constexpr char kDumpTimeValue[] = "MDumpTime";

// When the file was made, in local time as "%4d%02d%02d%02d%02d%02d"; the last change stands in
// where the file system keeps no birth time.
bool CreationText(const std::string& path, std::string* text) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return false;
  // statx can succeed without supplying a birth time, so the returned mask tells which field to
  // use.
  const time_t when = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  struct tm local {};
  localtime_r(&when, &local);
  char buffer[32];
  // Zero-padded fields from year down to second make text order equal time order: 5 March 2024 at
  // 09:07:02 becomes 20240305090702, which sorts before 20240305101500.
  std::snprintf(buffer, sizeof buffer, "%4d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  *text = buffer;
  return true;
}

// A report over all nodes through a new AST object; false when none could be made.
bool ReportAllNodes() {
  com::wire::Unknown::Client object(nullptr);
  const com::HRESULT made = com::CreateInstance(CLSID_AST, com::CLSCTX_ALL, "", IID_IAST, &object);
  TraceCall("CoCreateInstance(CLSID_AST,...)", made);
  if (com::Failed(made)) return false;
  auto request = object.castAs<wire::AstObject>().generateReportRequest();
  request.setAllNodes(1);
  const com::HRESULT hr = com::Apartment::Current().Call(request.send(), 10 * kj::MINUTES);
  TraceCall("Call to IAST->GenerateReport", hr);
  // A report call that fails still counts, so the caller stores the time and the next start does
  // not repeat the report.
  return true;
}

}  // namespace

void CheckForNewCrashDump() {
  const std::unique_ptr<trevelapi::ICLDiag> diag = trevelapi::CreateDiagApi();
  std::string path;
  const com::HRESULT found = diag->GetCrashDumpFile(&path);
  TraceCall("GetCrashDumpFile", found);
  if (com::Failed(found)) return;
  std::string made;
  if (!CreationText(path, &made)) {
    CLTracefile::Trace("CFile::GetStatus(%s,...) failed.\n", path.c_str());
    return;
  }
  CLRegKey sentrel(kSentrelKey, RK_ROOT_COMPONENTS, RK_READ | RK_OPEN);
  const std::string reported = sentrel.ReadString(kDumpTimeValue, "");
  if (!reported.empty() && reported >= made) return;
  if (!ReportAllNodes()) return;
  // Opened for writing only now; if the write fails, the next start reports the same dump again.
  CLRegKey store(kSentrelKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  static_cast<void>(store.WriteString(kDumpTimeValue, made.c_str()));
}

}  // namespace harrowd
