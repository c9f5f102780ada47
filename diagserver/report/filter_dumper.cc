#include "diagserver/report/filter_dumper.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diagserver/report/dump_output.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/report/diagnostic_subsystem.h"
#include "diagserver/trace_call.h"
#include "diagserver/typelib.h"
#include "platform/com/module_lock.h"
#include "platform/host.h"
#include "platform/string_printf.h"
#include "standins/scrivel/tracefile.h"
#include "standins/trevelapi/debugger_grammar.h"
#include "standins/trevelapi/trevelapi.h"

namespace harrowd {
namespace {

using com::HRESULT;

// The longest output segment asked for, and the longest script line.
constexpr uint32_t kMaxLine = 512;
constexpr size_t kMaxScriptLine = 255;

// Runs `command` against the dump: the command, then each segment of its output on a line of its
// own, go to `written`. The result is the command's end, or the first failure before it.
HRESULT DoCommand(trevelapi::ICLDiag& diag, const std::string& command, std::vector<std::string>* written) {
  written->push_back(command);
  uint32_t handle = 0;
  HRESULT hr = diag.ExecuteDbgExtCmd(1, command, &handle);
  TraceCall("CallExecuteDbgExtCmd(m_pIDiag, cmd, &callHandle)", hr);
  if (com::Failed(hr)) return hr;
  for (bool more = true; more;) {
    std::string segment;
    uint32_t count = 0;
    hr = diag.GetNextResultSeg(handle, kMaxLine, &segment, &count, &more);
    TraceCall("m_pIDiag->GetNextResultSeg(pHandle, MAXLINE, &beastout, &charcount, more)", hr);
    if (count == 0) segment.clear();
    CLTracefile::Trace("%s\n", segment.c_str());
    if (com::Failed(hr)) break;
    written->push_back(segment.append("\n"));
  }
  hr = diag.EndDbgExtCmd(handle);
  TraceCall("CallEndDbgExtCmd( m_pIDiag, &callHandle )", hr);
  return hr;
}

// The script's commands: a line longer than kMaxScriptLine goes as several, as a line reader of
// that size reads it; line ends are not part of a command, and blank lines are none.
std::vector<std::string> ReadScript(const std::string& path) {
  std::vector<std::string> commands;
  std::ifstream script(path);
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (size_t at = 0; at < line.size(); at += kMaxScriptLine) commands.push_back(line.substr(at, kMaxScriptLine));
  }
  return commands;
}

// A line of the script runs only when it is a command of a crash analysis: the dumper's own
// "dump ..." commands, and anything that would run another program or command, are refused,
// and a refused line ends the script as a failing command does.
HRESULT DoScriptCommand(trevelapi::ICLDiag& diag, const std::string& command, std::vector<std::string>* written) {
  if (trevelapi::IsCrashAnalysisCommand(command)) return DoCommand(diag, command, written);
  written->push_back(command);
  CLTracefile::Trace("Dump.script: refused %s\n", command.c_str());
  return com::E_ACCESSDENIED;
}

// The dump's commands, their output going to `written`; the dumper's result.
HRESULT FilterCrashDump(std::vector<std::string>* written) {
  written->push_back(platform::StringPrintf("\n%s Dump Data:\n", platform::ComputerName().c_str()));
  const std::unique_ptr<trevelapi::ICLDiag> diag = trevelapi::CreateDiagApi();
  TraceCall("CoCreateInstance(CLSID_TrevelApi,...,IID_ICLDiag,...)", com::S_OK);
  std::string dumpFile;
  const HRESULT found = diag->GetCrashDumpFile(&dumpFile);
  TraceCall("pICLDiag->GetCrashDumpFile(&dumpFile)", found);
  if (com::Failed(found)) return com::S_OK;
  const std::vector<std::string> script = ReadScript(UnderRootDirectory("AST/Dump.script"));
  HRESULT hr = DoCommand(*diag, "dump path " + RootDirectory(), written);
  TraceCall("DoCommand(pICLDiag, pDumpStream, strDumpPathCmd)", hr);
  if (com::Failed(hr)) return hr;
  hr = DoCommand(*diag, "dump open in " + dumpFile, written);
  TraceCall("DoCommand(pICLDiag, pDumpStream, strOpenDumpCmd)", hr);
  if (com::Failed(hr)) return hr;
  written->push_back("\nDump Script:\n");
  for (const std::string& command : script) {
    if (com::Failed(DoScriptCommand(*diag, command, written))) break;
  }
  static_cast<void>(DoCommand(*diag, "dump close in", written));
  return com::S_OK;
}

// The parameter, the dates and verbose are not used.
class FilterDumperImpl final : public wire::CLDumpData::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData}, thisCap());
  }

  kj::Promise<void> dumpData(DumpDataContext context) override {
    CLTracefile::Trace("CCLFlterDumper::DumpData\n");
    static_cast<void>(DiagnosticSubsystem().Create());
    if (!context.getParams().hasDumpStream()) {
      context.getResults().setHr(com::E_INVALIDARG);
      return kj::READY_NOW;
    }
    return OpenDumpOutput(context.getParams().getDumpStream())
        .then([context](DumpOutput&& output) mutable -> kj::Promise<void> {
          if (com::Failed(output.hr)) {
            context.getResults().setHr(output.hr);
            return kj::READY_NOW;
          }
          std::vector<std::string> written;
          const HRESULT hr = FilterCrashDump(&written);
          return WriteEach(kj::mv(output.stream), std::move(written)).then([context, hr]() mutable {
            context.getResults().setHr(hr);
          });
        });
  }

 private:
  com::ObjectLock lock_;
};

}  // namespace

void RegisterFilterDumperClass(com::ClassTable& classes) {
  classes.Register(CLSID_CLFilterDumper, [] { return com::wire::Unknown::Client(kj::heap<FilterDumperImpl>()); });
}

}  // namespace harrowd
