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
#include "service/status_type.h"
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
  ClStatus Register(ConnId conn, std::span<std::byte> buffer);
  ClStatus Request(ConnId conn, std::span<std::byte> packet, EngineClock::time_point now);
  // An event wait: success when taken (it completes through the output, at once when an event is
  // queued), else the status to answer at once.
  ClStatus Wait(ConnId conn, uint32_t requestId, std::span<std::byte> buffer);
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
  using Handler = ClStatus (VortanEngine::*)(const EnginePacketView& packet, EngineClock::time_point now);
  struct Rule {
    uint32_t code;
    uint8_t phases;     // a bit per EnginePhase where it is accepted
    bool anyCaller;     // a query any program may send while a configuration manager is registered
    uint32_t dataSize;  // exact, or kOutAreaData for a request with an out area
    Handler handler;
  };
  static constexpr uint32_t kOutAreaData = 0xFFFFFFFF;
  static const Rule* FindRule(uint32_t code);
  ClStatus Admit(ConnId conn, const Rule& rule, const EnginePacketView& packet) const;

  // The handlers (engine_requests.cc), each on a checked packet.
  ClStatus OnStart(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnRun(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnShutdown(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnLoseAnchority(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnQuorumState(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnNodeState(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirAdd(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirChange(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirRemove(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirReset(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirSetInstance(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnDirGet(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnListClids(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnListAnchors(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnInclination(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnPickedNode(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus OnPickStarting(const EnginePacketView& packet, EngineClock::time_point now);
  ClStatus List(const EnginePacketView& packet, bool anchorsOnly);

  bool Running() const { return m_phase != EnginePhase::kOff; }
  void SendHeartbeat(bool hello);
  void Stop();
  void StopRunning();
  void Deliver();
  bool IsUp(const DNodeFacts& node, EngineClock::time_point now) const;
  ClStatus QuorumStatus(EngineClock::time_point now) const;
  std::set<uint32_t> UpAnchors(EngineClock::time_point now) const;
  void ReportLiveness(const Liveness::Changes& changes);
  void SettleQuorum(EngineClock::time_point now);
  void SettleAnchors(EngineClock::time_point now);
  void MaybeResync(const Heartbeat& heartbeat, EngineClock::time_point now);
  void ResyncBehind(const Heartbeat& heartbeat, EngineClock::time_point now);
  void ResyncDiffering(EngineClock::time_point now);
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
  // The resync requests made while peers are ahead of the copy's instance `behind`: when the
  // first may be made, the peers heard ahead of it, the furthest instance asked for, and when to
  // ask again.
  struct Resync {
    uint32_t behind = 0;
    EngineClock::time_point settles;
    std::set<uint32_t> peers;
    uint32_t target = 0;
    EngineClock::time_point next;
    EngineClock::duration wait{};
  };
  Resync m_resync;
  // The resync requests made while an anchor holds other contents under the copy's instance:
  // the instance and the copy's digest they were for, and when to ask (again).
  struct Difference {
    uint32_t instance = 0;
    DDirDigest digest = 0;
    EngineClock::time_point next;
    EngineClock::duration wait{};
  };
  std::optional<Difference> m_difference;
  std::optional<uint32_t> m_inclination;  // the last JPolicyUpdateInclination
  struct Pick {
    uint32_t clid;
    ClStatus status;
    uint32_t reports;  // JPickedNode requests of this identifier so far
  };
  std::map<uint32_t, Pick> m_picks;  // the last JPickedNode by pick identifier
  struct PickStart {
    uint32_t asker;
    uint32_t count;  // JPickStarting requests of this identifier so far
  };
  std::map<uint32_t, PickStart> m_pickStarts;  // the last JPickStarting by pick identifier
};
