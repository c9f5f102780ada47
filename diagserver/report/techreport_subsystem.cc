#include "diagserver/report/techreport_subsystem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/regkey.h"
#include "diagserver/cab/ccab.h"
#include "diagserver/report/dump_output.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/metrics/harrowd_metrics.h"
#include "diagserver/page/sentrel_page.h"
#include "diagserver/report/harrowds.h"
#include "diagserver/report/node_dump.h"
#include "diagserver/report/node_map.h"
#include "diagserver/report/report_folder.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/settings/sentrel_keys.h"
#include "diagserver/report/diagnostic_subsystem.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/string_printf.h"
#include "platform/unique_fd.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using com::HRESULT;

constexpr uint32_t kDefaultEventFileSize = 0x200000;

// The event file written through a new output stream; false when the report ends here. The nodes
// whose parts it holds and those left out go into *note.
bool WriteEventFile(short allNodes, const std::string& path, page::ReportNote* note) {
  com::wire::Unknown::Client object(nullptr);
  const HRESULT made = com::CreateInstance(CLSID_OFSequentialStream, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER,
                                           "", IID_ICLDumpFileStream, &object);
  if (com::Failed(made)) {
    CLTracefile::Trace("Error Creating CLSID_OFSequentialStream %x\n", static_cast<unsigned>(made));
    return false;
  }
  com::Apartment& apartment = com::Apartment::Current();
  auto stream = object.castAs<wire::CLDumpFileStream>();
  auto open = stream.openRequest();
  open.setFilePath(path);
  if (com::Failed(apartment.Call(open.send()))) return false;
  NodeMap nodes;
  const HRESULT collected = GetHarrowds(allNodes, IID_ICLDumpData, &nodes, &note->leftOut);
  if (com::Failed(collected)) {
    static_cast<void>(WriteText(stream, platform::StringPrintf("CAST::GetHarrowds error %x\n",
                                                           static_cast<unsigned>(collected))));
    // Releasing the stream closes its file.
    if (nodes.Empty()) return false;
  }
  const std::vector<std::string> failed = DumpNodes(stream, nodes);
  static_cast<void>(apartment.Call(stream.closeRequest().send()));
  for (const auto& [host, node] : nodes.Entries()) {
    const bool lost = std::find(failed.begin(), failed.end(), host) != failed.end();
    (lost ? note->leftOut : note->gathered).push_back(host);
  }
  return true;
}

// The cabinets are written readable by their owner alone, and then given the report's mode; their
// names go into *cabinets.
void BuildCabinets(const std::string& directory, std::vector<std::string>* cabinets) {
  CCab cab(directory, DiagnosticSubsystem().Get().CabinetNameText(),
           [](const std::string& line) { CLTracefile::Trace("%s", line.c_str()); });
  static_cast<void>(cab.GenerateCabFiles());
  for (int number = 1;; ++number) {
    const std::string path = directory + "/" + cab.CabinetName(number);
    if (!std::filesystem::exists(path)) break;
    GiveReportMode(path);
    cabinets->push_back(cab.CabinetName(number));
  }
}

// The length of the event file, taken with no writer let in meanwhile; false (traced) when it
// cannot be opened.
bool EventFileLength(const std::string& path, off_t* length) {
  platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    CLTracefile::Trace("File exception %d\n", errno);
    return false;
  }
  CLTracefile::Trace("Opened %s\n", path.c_str());
  struct stat st {};
  const bool known = fstat(file.Get(), &st) == 0;
  file = platform::UniqueFd();
  CLTracefile::Trace("Closed %s\n", path.c_str());
  *length = st.st_size;
  return known;
}

// An oversize event file becomes the backup, or is deleted when there is one already.
void BackUpEventFile(const std::string& directory, const std::string& eventFile) {
  off_t length = 0;
  if (!EventFileLength(eventFile, &length)) return;
  CLRegKey dumpers(kDumpersKey, RK_ROOT_COMPONENTS, RK_READ);
  if (length <= static_cast<off_t>(dumpers.ReadDword("EventFileSize", kDefaultEventFileSize))) return;
  CLTracefile::Trace("Creating a backup copy of %s", eventFile.c_str());
  const std::string backup = directory + "/OldEvents.txt";
  platform::UniqueFd existing(open(backup.c_str(), O_RDONLY | O_CLOEXEC));
  if (existing) {
    std::remove(eventFile.c_str());
    return;
  }
  if (errno != ENOENT) return;
  CLTracefile::Trace("Creating a backup copy CFileException::fileNotFound %s", backup.c_str());
  if (std::rename(eventFile.c_str(), backup.c_str()) != 0) {
    CLTracefile::Trace("Could not rename %s to %s, error: %d\n", eventFile.c_str(), backup.c_str(), errno);
  }
}

}  // namespace

com::HRESULT CAstTechReportSubsystem::Init() { return com::S_OK; }

// The report folder and its parents are made when missing: nothing else makes them here.
// The report is the server's own work: the objects it makes and releases never end a local server.
void CAstTechReportSubsystem::GenerateTechnicalReport(short allNodes, const std::string& trigger) {
  const com::OwnWorkLock own;
  std::lock_guard lock(reportMu_);
  const ReportTimer timer;
  page::ReportNote note{std::time(nullptr), trigger, {}, {}, {}};
  const std::string directory = UnderRootDirectory("AST/TechReport");
  CLTracefile::Trace("Directory for tech report is %s\n", directory.c_str());
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  GiveReportMode(UnderRootDirectory("AST"));
  GiveReportMode(directory);
  const std::string eventFile = directory + "/Events.txt";
  if (!WriteEventFile(allNodes, eventFile, &note)) return;
  BuildCabinets(directory, &note.cabinets);
  BackUpEventFile(directory, eventFile);
  page::SentrelPage::Process().NoteReport(std::move(note));
}

ProcessWide<CAstTechReportSubsystem>& TechReportSubsystem() {
  static ProcessWide<CAstTechReportSubsystem> subsystem;
  return subsystem;
}

}  // namespace harrowd
