// DVortanIf: the engine interface through which every J request passes: the device's load and
// unload, the run phase that J0, J1 and JShutdown step through, requests not sent outside their
// phases, refusals of a stopping engine filtered, failures reported once per change (CMEV_CLAPERR).
// Safe for concurrent use: the interface mutex guards the phase and is held for all of J0 and J1;
// other requests run without it, so requests of many threads are in flight together.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <span>

#include "node/clid.h"
#include "node/nodefacts.h"
#include "platform/device.h"
#include "platform/sync_mutex.h"
#include "service/status_type.h"
#include "wire/engine_ops.h"
#include "wire/vortan_wire.h"

// Run phases of the configuration manager as the engine sees it.
enum DRunPhase : uint32_t {
  PH_OFF = 0,
  PH_START = 1,
  PH_RUN = 2,
  PH_STOPPING = 3,
};

// Request kinds that have a last-status slot (all but J0, J1 and JShutdown, which report every
// failure).
enum DRequestKind : uint32_t {
  REQ_NODE_LOSE_ANCHORITY,
  REQ_QUORUM_STATE,
  REQ_NODE_STATE,
  REQ_NODEDIR_ADD,
  REQ_NODEDIR_CHANGE,
  REQ_NODEDIR_REMOVE,
  REQ_NODEDIR_RESET,
  REQ_NODEDIR_SET_INSTANCE,
  REQ_NODEDIR_GET,
  REQ_NODEDIR_LIST_CLIDS,
  REQ_NODEDIR_LIST_ANCHOR_NODES,
  REQ_POLICY_UPDATE_INCLINATION,
  REQ_PICKED_NODE,
  REQ_PICK_STARTING,
  REQ_COUNT,
};

// With "NoEngine" set no device is opened and every request succeeds without effect.
class DVortanIf final : public DEngineOps {
 public:
  struct XMutex : std::exception {
    const char* what() const noexcept override { return "DVortanIf::XMutex"; }
  };

  DVortanIf() = default;
  // Closes the device when it is still loaded.
  ~DVortanIf() override;
  DVortanIf(const DVortanIf&) = delete;
  DVortanIf& operator=(const DVortanIf&) = delete;

  // Reads "NoEngine"; otherwise opens the device and registers as its configuration manager.
  // CMEV_NOENGINE, CMEV_CANTLOAD or CMEV_NOTSPECIAL report the outcome.
  // REQUIRES: not loaded, phase PH_OFF.
  ClStatus LoadEngine();
  // Withdraws the registration and closes the device. REQUIRES: phase PH_OFF.
  ClStatus UnloadEngine();

  // REQUIRES: phase PH_OFF. Success moves to PH_START.
  ClStatus J0(const DNodeFacts& localFacts);
  // `startupMode`: 0 rejoin, 2 join, 3 create. REQUIRES: phase PH_START. Success moves to PH_RUN.
  ClStatus J1(uint32_t startupMode);
  // `shutCmd`: SHUT_STOP, SHUT_LEAVE_CLOUD or SHUT_END_CLOUD. REQUIRES: phase PH_RUN. The phase
  // is PH_STOPPING while the request is out and PH_OFF afterwards, whatever its outcome.
  ClStatus JShutdown(uint32_t shutCmd);

  ClStatus JNodeLoseAnchority();
  ClStatus JQuorumState();
  ClStatus JNodeState(DClid clid);
  ClStatus JNodeDirAdd(const DNodeFacts& facts);
  ClStatus JNodeDirChange(const DNodeFacts& facts);
  ClStatus JNodeDirRemove(const DNodeFacts& facts);
  // kNodeDirResetEmpty or kNodeDirResetReload.
  ClStatus JNodeDirReset(uint8_t how);
  ClStatus JNodeDirSetInstance(uint32_t instance);
  // The engine's record of `clid` into *out, on success only (with "NoEngine": the empty record,
  // clid null).
  ClStatus JNodeDirGet(DClid clid, DNodeFacts* out);
  // The clids after `start` (from the first when it is null), at most clids.size() of them,
  // into clids[0..*count) (with "NoEngine": none).
  ClStatus JNodeDirListClids(DClid start, std::span<DClid> clids, uint32_t* count);
  ClStatus JNodeDirListAnchorNodes(DClid start, std::span<DClid> clids, uint32_t* count);
  ClStatus JPolicyUpdateInclination(uint32_t inclination);
  ClStatus JPickedNode(uint32_t pickId, DClid picked, ClStatus status);
  ClStatus JPickStarting(uint32_t pickId, DClid asker);

  // Waits for the next engine event record. `cancel` ends the wait (the service's stop of the
  // Event thread); with "NoEngine" the wait lasts until then. REQUIRES: cancel not null.
  ClStatus WaitEngineEvent(EngineEventRecord* record, platform::DeviceCancel* cancel);

  // The engine queries of the live-anchor collection.
  ClStatus QuorumState() override { return JQuorumState(); }
  ClStatus ListAnchorNodes(DClid after, uint32_t capacity, DClidList* out) override;
  ClStatus NodeState(DClid node) override { return JNodeState(node); }

  DRunPhase RunPhase();
  bool NoEngine() const { return m_noEngine.load(); }

 private:
  class Guard;
  void Lock();
  void Unlock();
  bool LockIsMine() const;

  ClStatus LoadDevice();
  // The generic path of every request but J0, J1 and JShutdown (skip, send, filter, report).
  ClStatus Send(DRequestKind kind, std::span<const std::byte> data, bool hasOutArea,
                std::span<std::byte> outArea);
  ClStatus Transport(DRequestKind kind, std::span<const std::byte> data, bool hasOutArea,
                     std::span<std::byte> outArea);
  ClStatus Filter(DRequestKind kind, ClStatus status);
  void Report(DRequestKind kind, ClStatus status);
  ClStatus SendRecord(DRequestKind kind, const DNodeFacts& facts);
  ClStatus List(DRequestKind kind, DClid start, std::span<DClid> clids, uint32_t* count);
  // J0 and J1: the whole request under the lock, from `from` to `to`.
  ClStatus Step(uint32_t code, const char* name, std::span<const std::byte> data, DRunPhase from,
                DRunPhase to);

  platform::RecursiveMutex m_mutex;
  // Guarded by m_mutex:
  uint32_t m_loaded = 0;
  DRunPhase m_runPhase = PH_OFF;
  std::atomic<uint32_t> m_lockOwner{0};

  std::atomic<bool> m_noEngine{false};
  std::array<std::atomic<ClStatus>, REQ_COUNT> m_lastStatus{};
};

// The configuration manager's engine interface.
extern DVortanIf g_vortanIf;
