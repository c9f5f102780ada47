#include "diagserver/report/main_dumper.h"

#include <memory>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "diagserver/report/dump_output.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/settings/sentrel_keys.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/string_printf.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using com::HRESULT;

struct DumperEntry {
  std::string name;
  std::string description;
  std::string parameter;
  std::string clsid;
};

// The registered dumpers in the registry's order; the key's status when it cannot be opened.
uint32_t ReadDumpers(std::vector<DumperEntry>* dumpers) {
  CLRegKey list(kDumpersKey, RK_ROOT_COMPONENTS, RK_READ);
  if (!list.Ok()) return list.Status();
  while (const char* name = list.EnumKey()) {
    const std::string path = platform::StringPrintf("%s\\%s", kDumpersKey, name);
    CLRegKey dumper(path.c_str(), RK_ROOT_COMPONENTS, RK_READ);
    dumpers->push_back({name, dumper.ReadString("Dumper Description String", "NOT INITIALIZED"),
                        dumper.ReadString("Parameter String", ""), dumper.ReadString("CLSID", "")});
  }
  return RKS_OK;
}

// One DumpData call: what every dumper is given.
struct Run {
  com::wire::Unknown::Client dumpStream;
  wire::CLDumpFileStream::Client output;
  double startDate;
  int16_t verbose;
  std::vector<DumperEntry> dumpers;
};

// Makes the dumper and asks it for its data; its result is not looked at.
kj::Promise<void> CallDumper(std::shared_ptr<Run> run, const DumperEntry& dumper) {
  auto made = com::CreateInstanceLater(dumper.clsid, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER, "",
                                       IID_ICLDumpData);
  return made.then([run, &dumper](com::Activation&& activation) -> kj::Promise<void> {
    if (com::Failed(activation.hr)) {
      const std::string failed = platform::StringPrintf(
          "CoCreateInstance on System Information Dumper failed. Code: 0x%x", static_cast<unsigned>(activation.hr));
      return WriteDump(run->output, failed).ignoreResult();
    }
    auto request = activation.object.castAs<wire::CLDumpData>().dumpDataRequest();
    request.setDumpStream(run->dumpStream);
    request.setParameterString(dumper.parameter);
    request.setStartDateInSec(run->startDate);
    request.setEndDateInSec(0.0);
    request.setVerbose(run->verbose);
    auto called = com::Apartment::Current().Timer().timeoutAfter(kDumpTimeout, request.send().ignoreResult());
    return called.catch_([&dumper](kj::Exception&&) {
      CLTracefile::Trace("Unhandled exceprion caught in CCLMainDataDumper::DumpData while using %s dumper",
                         dumper.name.c_str());
    });
  });
}

// The dumpers from `index` on, one after the other.
kj::Promise<void> RunFrom(std::shared_ptr<Run> run, size_t index) {
  if (index == run->dumpers.size()) return kj::READY_NOW;
  const DumperEntry& dumper = run->dumpers[index];
  auto listed = WriteEach(run->output,
                          {platform::StringPrintf("\nDUMPER NAME: %s\nDESCRIPTION: %s.\n",
                                                  dumper.name.c_str(), dumper.description.c_str()),
                           platform::StringPrintf("Parameter: %s.\n", dumper.parameter.c_str())});
  return listed.then([run, index]() -> kj::Promise<void> {
    const DumperEntry& listedDumper = run->dumpers[index];
    // A text that is no class id passes over the dumper without a word.
    if (!com::IsClassId(listedDumper.clsid)) return RunFrom(run, index + 1);
    return CallDumper(run, listedDumper).then([run, index] { return RunFrom(run, index + 1); });
  });
}

class MainDumperImpl final : public wire::CLDumpData::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData}, thisCap());
  }

  kj::Promise<void> dumpData(DumpDataContext context) override {
    auto params = context.getParams();
    if (!params.hasDumpStream()) {
      context.getResults().setHr(com::E_INVALIDARG);
      return kj::READY_NOW;
    }
    auto run = std::make_shared<Run>(Run{params.getDumpStream(), wire::CLDumpFileStream::Client(nullptr),
                                         params.getStartDateInSec(), params.getVerbose(), {}});
    return OpenDumpOutput(run->dumpStream).then([run, context](DumpOutput&& output) mutable -> kj::Promise<void> {
      context.getResults().setHr(output.hr);
      if (com::Failed(output.hr)) return kj::READY_NOW;
      run->output = kj::mv(output.stream);
      const uint32_t status = ReadDumpers(&run->dumpers);
      if (status != RKS_OK) {
        const std::string failed = platform::StringPrintf("Error opening Dumpers registry key. Status %d.", status);
        return WriteDump(run->output, failed).ignoreResult();
      }
      return RunFrom(run, 0);
    });
  }

 private:
  com::ObjectLock lock_;
};

}  // namespace

void RegisterMainDumperClass(com::ClassTable& classes) {
  classes.Register(CLSID_CLMainDataDumper, [] { return com::wire::Unknown::Client(kj::heap<MainDumperImpl>()); });
}

}  // namespace harrowd
