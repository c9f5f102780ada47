// VortanEngine: what the engine driver does for its configuration manager, without the sockets.
// It takes caller registrations, runs the phases that J0, J1 and JShutdown step through, answers
// every J request on its copy of the node directory, tracks which nodes it hears and whether the
// cloud has quorum, and posts engine events to the waits the caller leaves with it.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "node/ids.h"
#include "node/nodefacts.h"
#include "standins/vortan/heartbeat_packet.h"
#include "standins/vortan/liveness.h"
#include "standins/vortan/node_copy.h"
#include "wire/engine_node_record.h"
#include "wire/vortan_packet.h"
#include "wire/vortan_wire.h"

// A device connection, as the server numbers them; never 0.
using ConnId = uint64_t;
inline constexpr ConnId kNoConn = 0;

enum class EnginePhase { kOff, kStart, kRun };

// Where what the engine sends goes.
class EngineOutput {
 public:
  virtual ~EngineOutput() = default;
  // Completes the event wait `requestId` of `conn`.
  virtual void CompleteWait(ConnId conn, uint32_t requestId, const EngineEventRecord& record) = 0;
  virtual void SendHeartbeat(const Heartbeat& heartbeat) = 0;
  // One of the engine's own events, with two strings.
  virtual void Report(uint32_t eventId, const std::string& first, const std::string& second) = 0;
};

class VortanEngine {
 public:
  // `output` outlives the engine.
  explicit VortanEngine(EngineOutput& output) : m_output(output) {}

  // The three device controls of connection `conn`; each returns the status to answer with.
  uint32_t Register(ConnId conn, std::span<std::byte> buffer);
  uint32_t Request(ConnId conn, std::span<std::byte> packet, EngineClock::time_point now);
  // An event wait: 0 when taken (it completes through the output, at once when an event is
  // queued), else the status to answer at once.
  uint32_t Wait(ConnId conn, uint32_t requestId, std::span<std::byte> buffer);
  // The wait was given up by its connection.
  void CancelWait(ConnId conn, uint32_t requestId);
  // The connection went away: its waits go, and if it was the caller, the engine stops.
  void Disconnected(ConnId conn);

  // Every heartbeat period: sends this node's heartbeat and settles who is up.
  void Tick(EngineClock::time_point now);
  void Heard(const Heartbeat& heartbeat, EngineClock::time_point now);

  // Queues an event record for the caller's waits (commands of the administrator, and the
  // engine's own events).
  void Post(const EngineEventRecord& record);
  void PostEvent(uint32_t subtype, uint32_t argument);

  // The administrator's view (trevel engine status).
  std::string StatusText(EngineClock::time_point now) const;

 private:
  // One J request: who may send it, in which phases, the shape of its packet, its handler.
  using Handler = uint32_t (VortanEngine::*)(const EnginePacketView& packet, EngineClock::time_point now);
  struct Rule {
    uint32_t code;
    uint8_t phases;     // a bit per EnginePhase where it is accepted
    bool anyCaller;     // a query any program may send while a configuration manager is registered
    uint32_t dataSize;  // exact, or kOutAreaData for a request with an out area
    Handler handler;
  };
  static constexpr uint32_t kOutAreaData = 0xFFFFFFFF;
  static const Rule* FindRule(uint32_t code);
  uint32_t Admit(ConnId conn, const Rule& rule, const EnginePacketView& packet) const;

  // The handlers (engine_requests.cc), each on a checked packet.
  uint32_t OnStart(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnRun(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnShutdown(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnLoseAnchority(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnQuorumState(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnNodeState(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirAdd(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirChange(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirRemove(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirReset(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirSetInstance(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnDirGet(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnListClids(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnListAnchors(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnInclination(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnPickedNode(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t OnPickStarting(const EnginePacketView& packet, EngineClock::time_point now);
  uint32_t List(const EnginePacketView& packet, bool anchorsOnly);

  bool Running() const { return m_phase != EnginePhase::kOff; }
  void Stop();
  void StopRunning();
  void Deliver();
  bool IsUp(const DNodeFacts& node, EngineClock::time_point now) const;
  uint32_t QuorumStatus(EngineClock::time_point now) const;
  std::set<uint32_t> UpAnchors(EngineClock::time_point now) const;
  void ReportLiveness(const Liveness::Changes& changes);
  void SettleQuorum(EngineClock::time_point now);
  void SettleAnchors(EngineClock::time_point now);
  void MaybeResync(uint32_t instance);
  std::string NodeName(DClid clid) const;

  EngineOutput& m_output;
  ConnId m_caller = kNoConn;
  EnginePhase m_phase = EnginePhase::kOff;
  DNodeFacts m_self;  // from J0
  DCloudId m_cloud;   // read at J0
  NodeCopy m_copy;
  Liveness m_liveness;

  std::deque<EngineEventRecord> m_events;
  struct PendingWait {
    ConnId conn;
    uint32_t requestId;
  };
  std::deque<PendingWait> m_waits;

  std::optional<bool> m_quorum;           // as last reported; unknown after J0
  std::set<uint32_t> m_upAnchors;         // as last posted
  uint32_t m_resyncTarget = 0;            // the last instance a resync was posted for
  std::optional<uint32_t> m_inclination;  // the last JPolicyUpdateInclination
  struct Pick {
    uint32_t clid;
    uint32_t status;
    uint32_t reports;  // JPickedNode requests of this identifier so far
  };
  std::map<uint32_t, Pick> m_picks;  // the last JPickedNode by pick identifier
  struct PickStart {
    uint32_t asker;
    uint32_t count;  // JPickStarting requests of this identifier so far
  };
  std::map<uint32_t, PickStart> m_pickStarts;  // the last JPickStarting by pick identifier
};
