#include "diagserver/report/node_dump.h"

#include "platform/com/apartment.h"
#include "platform/string_printf.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {

com::HRESULT WriteText(wire::CLDumpFileStream::Client& stream, const std::string& text) {
  com::HRESULT hr = com::E_FAIL;
  const com::HRESULT waited = com::Apartment::Current().Await(WriteDump(stream, text), &hr);
  return com::Failed(waited) ? waited : hr;
}

std::vector<std::string> DumpNodes(wire::CLDumpFileStream::Client& stream, NodeMap& nodes, kj::Duration bound) {
  std::vector<std::string> failed;
  for (auto& [host, node] : nodes.Entries()) {
    static_cast<void>(WriteText(stream, platform::StringPrintf("\n****Starting DumpData on %s:****\n", host.c_str())));
    auto request = node.dumpDataRequest();
    request.setDumpStream(stream);
    request.setParameterString("");
    request.setStartDateInSec(0.0);
    request.setEndDateInSec(0.0);
    request.setVerbose(0);
    if (com::Failed(com::Apartment::Current().Await(request.send().ignoreResult(), bound))) {
      CLTracefile::Trace("Encountered unknown exception calling main dumper.\n");
      failed.push_back(host);
    }
  }
  return failed;
}

}  // namespace harrowd
