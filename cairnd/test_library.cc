/*
 * Connects the service and a dynamically loaded library in both directions: the library gets a
 * constant table of C callbacks, and the hook table gets the library's entry points. The hooks are
 * filled only after the enable call has returned 0, so a failed load leaves no pointer into a
 * closed library. The destructor unloads before it withdraws the exchange hooks that the
 * constructor installed.
 */
#include "cairnd/test_library.h"

#include <string>

#include "cairnd/lose_anchority.h"
#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/trace.h"

namespace {

extern "C" void ServiceTclFail(uint32_t status, const char* text) {
  g_eventLog.Report(CMEV_TCLFAIL, ClStatus::FromCode(status), text);
}

extern "C" void ServiceTclFail1(const char* text) { g_eventLog.Report(CMEV_TCLFAIL1, text); }

extern "C" uint32_t ServiceLoseAnchority() {
  return LoseAnchority(NodeDir(), [] { return g_vortanIf.JNodeLoseAnchority(); }).Code();
}

constexpr TclInterface kInterface{
    ServiceTclFail,
    ServiceTclFail1,
    ServiceLoseAnchority,
    {kTclMarks[0], kTclMarks[1], kTclMarks[2]},
    {kTclSignature[0], kTclSignature[1], kTclSignature[2], kTclSignature[3]},
};

template <typename Fn>
Fn EntryPoint(const platform::SharedLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.Symbol(name));
}

}  // namespace

const TclInterface& ServiceTclInterface() { return kInterface; }

bool DTestLibrary::Load() {
  if (ReadConmanDword(kParamLoadTcl) == 0) return false;
  std::string why;
  if (const uint32_t error = m_library.Open(kTestLibraryName, &why)) {
    Trace("test library: %.60s", why.c_str());
    g_eventLog.Report(CMEV_LOADTCLFAIL, ClStatus::Win32(error), kTestLibraryName);
    return false;
  }
  std::string fileName = m_library.FileName();
  // The name the library was opened by stands in for an empty file name, so the two reports below
  // still name it.
  if (fileName.empty()) fileName = kTestLibraryName;
  const auto enable = EntryPoint<EnableTclFn>(m_library, kEnableTclName);
  // A library without the enable entry point takes the same path as one that refuses: both give a
  // failure status, which is reported before the library is closed again.
  const ClStatus status =
      ClStatus::Win32(enable != nullptr ? static_cast<uint32_t>(enable(&kInterface))
                                        : platform::kErrorProcNotFound);
  if (!status.IsSuccess()) {
    g_eventLog.Report(CMEV_LOADTCLFAIL, status, fileName.c_str());
    m_library.Close();
    return false;
  }
  g_eventLog.Report(CMEV_LOADTCLOK, fileName.c_str());
  m_hooks->Fill(DFaultHooks::EntryPoints{
      EntryPoint<InsertFaultFn>(m_library, kInsertFaultName),
      EntryPoint<GetFaultArgFn>(m_library, kGetFaultArgName),
      EntryPoint<SetFaultArgFn>(m_library, kSetFaultArgName),
      EntryPoint<FaultEnabledFn>(m_library, kFaultEnabledName),
      EntryPoint<FaultInsertedFn>(m_library, kFaultInsertedName),
  });
  return true;
}

DTestLibrary::DTestLibrary(DFaultHooks* hooks) : m_hooks(hooks) { InstallExchangeHooks(hooks); }

// Unload returns at once when nothing is open, so an explicit Unload before destruction does not
// lead to a second disable call.
DTestLibrary::~DTestLibrary() {
  Unload();
  InstallExchangeHooks(nullptr);
}

// No hook may reach into the library once it is told to stop.
bool DTestLibrary::Unload() {
  if (!m_library.IsOpen()) return true;
  m_hooks->Clear();
  const auto disable = EntryPoint<DisableTclFn>(m_library, kDisableTclName);
  const int32_t result = disable != nullptr ? disable() : 0;
  // Closed whatever the disable call returned; its result only decides the return value.
  m_library.Close();
  return result == 0;
}
