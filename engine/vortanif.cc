/*
 * Gates the requests to the engine by its run phase and logs their failures. LoadEngine opens the
 * device, Step moves the phase on, JShutdown takes it through PH_STOPPING to PH_OFF, and
 * UnloadEngine then closes the device. Send carries the table's requests: it checks the phase,
 * transmits, reinterprets refusals and logs changes of status. The mutex guards the phase; Step
 * holds it during its request, Send and JShutdown do not.
 */
#include "engine/vortanif.h"

#include "engine/vortan_device.h"
#include "platform/assert.h"
#include "platform/sync_thread.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"

DVortanIf g_vortanIf;

namespace {

constexpr uint8_t kInStart = 1 << PH_START;
constexpr uint8_t kInRun = 1 << PH_RUN;
constexpr uint8_t kInStopping = 1 << PH_STOPPING;
constexpr uint8_t kStartOrRun = kInStart | kInRun;
constexpr uint8_t kNotOff = kInStart | kInRun | kInStopping;

// Rows are found by index, so each must stand at its kind's enumerator value. A row missing at the
// end would be zero-filled, without phase bits, and Send would skip that kind.
struct RequestInfo {
  uint32_t code;
  const char* name;
  uint8_t phases;  // the phases in which it is sent
  bool query;      // its skip and stopping status is CLSTATUS_VORTAN_NOT_RUNNING, not 0
};

// By DRequestKind.
constexpr RequestInfo kRequests[REQ_COUNT] = {
    {J_NODE_LOSE_ANCHORITY, "JNodeLoseAnchority", kStartOrRun, false},
    {J_QUORUM_STATE, "JQuorumState", kNotOff, false},
    {J_NODE_STATE, "JNodeState", kNotOff, false},
    {J_NODEDIR_ADD, "JNodeDirAdd", kStartOrRun, false},
    {J_NODEDIR_CHANGE, "JNodeDirChange", kStartOrRun, false},
    {J_NODEDIR_REMOVE, "JNodeDirRemove", kStartOrRun, false},
    {J_NODEDIR_RESET, "JNodeDirReset", kStartOrRun, false},
    {J_NODEDIR_SET_INSTANCE, "JNodeDirSetInstance", kStartOrRun, false},
    {J_NODEDIR_GET, "JNodeDirGet", kStartOrRun, true},
    {J_NODEDIR_LIST_CLIDS, "JNodeDirListClids", kStartOrRun, true},
    {J_NODEDIR_LIST_ANCHOR_NODES, "JNodeDirListAnchorNodes", kNotOff, true},
    {J_POLICY_UPDATE_INCLINATION, "JPolicyUpdateInclination", kStartOrRun, false},
    {J_PICKED_NODE, "JPickedNode", kNotOff, false},
    {J_PICK_STARTING, "JPickStarting", kNotOff, false},
};

// A skipped query must not look successful, since its caller would take the unfilled out area for
// an answer.
ClStatus SkipStatus(DRequestKind kind) { return kRequests[kind].query ? CLSTATUS_VORTAN_NOT_RUNNING : CLSTATUS_SUCCESS; }

// Failures that are answers: no quorum, a node that is down or unknown.
bool IsAnswer(DRequestKind kind, ClStatus status) {
  if (kind == REQ_QUORUM_STATE) return status == CLSTATUS_LACK_OF_QUORUM;
  if (kind == REQ_NODE_STATE) return status == CLSTATUS_NODESTATE_DOWN || status == CLSTATUS_NODESTATE_UNKNOWN;
  return false;
}

}  // namespace

// Holds the interface mutex for a scope.
class DVortanIf::Guard {
 public:
  explicit Guard(DVortanIf& vif) : m_vif(vif) { m_vif.Lock(); }
  ~Guard() { m_vif.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  DVortanIf& m_vif;
};

DVortanIf::~DVortanIf() {
  // Nothing is left to tell a failed close to: the interface is going away with the process.
  if (m_loaded != 0) IgnoreStatus(CloseVortanDevice());
}

void DVortanIf::Lock() {
  if (m_mutex.Lock() != platform::LockResult::kAcquired) throw XMutex();
  // The owner is set after locking and cleared before unlocking, so a nonzero value here means the
  // mutex let its own holder in again.
  const uint32_t owner = m_lockOwner.load();
  TREVEL_ASSERT_F(owner == 0, "m_lockOwner == 0: held by %u, taken again by %u", owner, platform::CurrentThreadId());
  m_lockOwner.store(platform::CurrentThreadId());
}

void DVortanIf::Unlock() {
  TREVEL_ASSERT_F(LockIsMine(), "LockIsMine(): owner %u, caller %u", m_lockOwner.load(), platform::CurrentThreadId());
  // Cleared while the mutex is still held; later, it could erase the id that the next holder has
  // just stored.
  m_lockOwner.store(0);
  if (!m_mutex.Unlock()) throw XMutex();
}

bool DVortanIf::LockIsMine() const { return m_lockOwner.load() == platform::CurrentThreadId(); }

DRunPhase DVortanIf::RunPhase() {
  Guard guard(*this);
  return m_runPhase;
}

ClStatus DVortanIf::LoadEngine() {
  Guard guard(*this);
  TREVEL_ASSERT_F(m_loaded == 0 && m_runPhase == PH_OFF, "loaded %u, phase %u", m_loaded, m_runPhase);
  if (ReadConmanDword(kParamNoEngine) != 0) {
    m_noEngine.store(true);
    g_eventLog.Report(CMEV_NOENGINE);
    return CLSTATUS_SUCCESS;
  }
  m_noEngine.store(false);
  return LoadDevice();
}

// The device stays open after a refused registration, until the object goes.
ClStatus DVortanIf::LoadDevice() {
  const ClStatus opened = OpenVortanDevice(true);
  if (opened != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_CANTLOAD, opened);
    return opened;
  }
  // Set before registering, so that a refused registration still leaves the device marked for
  // closing.
  m_loaded = 1;
  const ClStatus registered = VortanRegisterCaller(kCallerConfigManager);
  if (registered != CLSTATUS_SUCCESS) g_eventLog.Report(CMEV_NOTSPECIAL, registered);
  return registered;
}

ClStatus DVortanIf::UnloadEngine() {
  Guard guard(*this);
  TREVEL_ASSERT_F(m_runPhase == PH_OFF, "m_runPhase == PH_OFF: %u", m_runPhase);
  if (m_loaded == 0) return CLSTATUS_SUCCESS;
  // The withdrawal travels over the device, so it precedes the close. Its failure does not stop
  // the close and is returned when the close succeeds.
  const ClStatus withdrawn = VortanRegisterCaller(kCallerWithdraw);
  m_loaded = 0;
  const ClStatus closed = CloseVortanDevice();
  return !closed.IsSuccess() ? closed : withdrawn;
}

ClStatus DVortanIf::Step(uint32_t code, const char* name, std::span<const std::byte> data, DRunPhase from,
                         DRunPhase to) {
  Guard guard(*this);
  TREVEL_ASSERT_F(m_runPhase == from, "m_runPhase == %u: %u in %s", from, m_runPhase, name);
  // The phase moves on success alone, so a failed step can be tried again from the same phase.
  // Meanwhile Send on other threads waits in RunPhase.
  const ClStatus status = m_noEngine.load() ? CLSTATUS_SUCCESS : VortanEngineRequest(code, data, false);
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_CLAPERR, status, name);
  } else {
    m_runPhase = to;
  }
  return status;
}

// The request goes out without the lock, so that it can end while J0 or JShutdown wait.
ClStatus DVortanIf::JShutdown(uint32_t shutCmd) {
  {
    Guard guard(*this);
    TREVEL_ASSERT_F(m_runPhase == PH_RUN, "m_runPhase == PH_RUN: %u", m_runPhase);
    // From here Send skips kStartOrRun requests such as JNodeDirAdd, while kNotOff ones such as
    // JNodeState still reach the engine.
    m_runPhase = PH_STOPPING;
  }
  const ClStatus status =
      m_noEngine.load() ? CLSTATUS_SUCCESS : VortanEngineRequest(J_SHUTDOWN, std::as_bytes(std::span(&shutCmd, 1)), false);
  Guard guard(*this);
  if (status != CLSTATUS_SUCCESS) g_eventLog.Report(CMEV_CLAPERR, status, "JShutdown");
  // Unlike in Step, a failed request changes the phase too, so UnloadEngine can follow either
  // outcome.
  m_runPhase = PH_OFF;
  return status;
}

ClStatus DVortanIf::Send(DRequestKind kind, std::span<const std::byte> data, bool hasOutArea,
                         std::span<std::byte> outArea) {
  const uint8_t phaseBit = static_cast<uint8_t>(1u << RunPhase());
  if ((kRequests[kind].phases & phaseBit) == 0) {
    const ClStatus skip = SkipStatus(kind);
    // Replaces the remembered status, so a different failure logged before the skip is logged
    // again if it comes back.
    m_lastStatus[kind].store(skip);
    return skip;
  }
  const ClStatus status = Filter(kind, Transport(kind, data, hasOutArea, outArea));
  Report(kind, status);
  return status;
}

ClStatus DVortanIf::Transport(DRequestKind kind, std::span<const std::byte> data, bool hasOutArea,
                              std::span<std::byte> outArea) {
  if (m_noEngine.load()) return CLSTATUS_SUCCESS;
  return VortanEngineRequest(kRequests[kind].code, data, hasOutArea, outArea);
}

// Refusals of an engine that is being stopped are not failures.
ClStatus DVortanIf::Filter(DRequestKind kind, ClStatus status) {
  if (status != CLSTATUS_INVALID_RUN_LEVEL && status != CLSTATUS_INVALID_CALLER) return status;
  // Read again because JShutdown may have run while the request was out: sent in PH_RUN, refused,
  // and now found in PH_STOPPING, it counts as skipped. In PH_START or PH_RUN the refusal stands.
  const DRunPhase phase = RunPhase();
  if (phase != PH_STOPPING && phase != PH_OFF) return status;
  return SkipStatus(kind);
}

// Once per change of the request kind's status.
void DVortanIf::Report(DRequestKind kind, ClStatus status) {
  // The exchange is atomic, so of several threads bringing the same new failure one logs it.
  // Success is remembered too: a failure, its repeat, a success and the failure again log the
  // first and the last.
  const ClStatus previous = m_lastStatus[kind].exchange(status);
  if (status == CLSTATUS_SUCCESS || status == previous || IsAnswer(kind, status)) return;
  g_eventLog.Report(CMEV_CLAPERR, status, kRequests[kind].name);
}
