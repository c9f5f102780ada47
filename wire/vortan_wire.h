// The engine driver's device interface as it crosses the device: the device names, the three
// device control codes, the request packet header and out descriptor, the request codes, the
// 16-byte event record and the out-area layouts of the query requests. All words are 32-bit
// little-endian.
// Safe for concurrent use: constants and layouts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "engine packets are little-endian");

// The configuration manager opens the first name; other programs the plain one.
inline constexpr char kVortanDeviceVxd[] = "\\\\.\\Vortan.VXD";
inline constexpr char kVortanDevicePlain[] = "\\\\.\\Vortan";

// Device control codes: device type 0xFFFE, any access, buffered; one buffer in and out.
inline constexpr uint32_t kVortanCtlRegister = 0xFFFE2008;   // 4 bytes: kCaller* value
inline constexpr uint32_t kVortanCtlWaitEvent = 0xFFFE200C;  // 16 bytes: EngineEventRecord
inline constexpr uint32_t kVortanCtlRequest = 0xFFFE2014;    // EnginePacketHeader and what follows

// Caller registration values.
inline constexpr uint32_t kCallerWithdraw = 0;
inline constexpr uint32_t kCallerConfigManager = 3;

inline constexpr uint32_t kEnginePacketVersion = 0x00010009;

// The packet: this header, `dataLength` bytes of data, then (with `hasOutArea`) the out area,
// whose size is word 1 of the data, the out descriptor.
struct EnginePacketHeader {
  uint32_t version;
  uint32_t code;
  uint32_t hasOutArea;  // 1 or 0
  uint32_t dataLength;
};
static_assert(sizeof(EnginePacketHeader) == 16);
static_assert(offsetof(EnginePacketHeader, version) == 0);
static_assert(offsetof(EnginePacketHeader, code) == 4);
static_assert(offsetof(EnginePacketHeader, hasOutArea) == 8);
static_assert(offsetof(EnginePacketHeader, dataLength) == 12);

// The data of a request with an out area. `address` names the caller's buffer and is carried,
// never interpreted; `size` is the out area's size, and the engine leaves in it how many bytes
// it returns.
struct EngineOutDescriptor {
  uint32_t address;
  uint32_t size;
};
static_assert(sizeof(EngineOutDescriptor) == 8);
static_assert(offsetof(EngineOutDescriptor, size) == 4);

// Request codes.
enum : uint32_t {
  J_START = 0,                       // J0
  J_RUN = 1,                         // J1
  J_SHUTDOWN = 2,                    // JShutdown
  J_NODE_LOSE_ANCHORITY = 4,         // JNodeLoseAnchority
  J_QUORUM_STATE = 5,                // JQuorumState
  J_NODE_STATE = 6,                  // JNodeState
  J_NODEDIR_ADD = 70,                // JNodeDirAdd
  J_NODEDIR_CHANGE = 71,             // JNodeDirChange
  J_NODEDIR_REMOVE = 72,             // JNodeDirRemove
  J_NODEDIR_RESET = 73,              // JNodeDirReset
  J_NODEDIR_SET_INSTANCE = 74,       // JNodeDirSetInstance
  J_NODEDIR_GET = 75,                // JNodeDirGet
  J_NODEDIR_LIST_CLIDS = 76,         // JNodeDirListClids
  J_NODEDIR_LIST_ANCHOR_NODES = 77,  // JNodeDirListAnchorNodes
  J_POLICY_UPDATE_INCLINATION = 78,  // JPolicyUpdateInclination
  J_PICKED_NODE = 148,               // JPickedNode
  J_PICK_STARTING = 149,             // JPickStarting
};

// Data lengths fixed by the request codes.
inline constexpr uint32_t kEngineNodeRecordSize = 80;  // J0, JNodeDirAdd/Change/Remove
inline constexpr uint32_t kJNodeStateDataSize = 20;    // clid, then 16 zero bytes
inline constexpr uint32_t kJPickedNodeDataSize = 12;   // pick id, picked clid, status
inline constexpr uint32_t kJPickStartingDataSize = 8;  // pick id, asking anchor's clid

// JNodeDirReset data byte.
enum : uint8_t {
  kNodeDirResetEmpty = 0,
  kNodeDirResetReload = 1,  // from the registry's NodeDirectory
};

// JNodeDirGet out area: the clid asked for at 0, one byte sent as 0 at 4, the engine node
// record at 20.
inline constexpr uint32_t kJNodeDirGetOutSize = 100;
inline constexpr uint32_t kJNodeDirGetClidOffset = 0;
inline constexpr uint32_t kJNodeDirGetRecordOffset = 20;

// List out area: start clid, capacity c, count (returned), then c clids (returned).
struct EngineListHeader {
  uint32_t startClid;
  uint32_t capacity;
  uint32_t count;
};
static_assert(sizeof(EngineListHeader) == 12);
constexpr uint32_t EngineListOutSize(uint32_t capacity) {
  return static_cast<uint32_t>(sizeof(EngineListHeader)) + 4 * capacity;
}

// The record an engine event wait completes with.
struct EngineEventRecord {
  uint32_t kind;  // kEngineEventKind
  uint32_t subtype;
  uint32_t reserved;  // not interpreted
  uint32_t argument;
};
static_assert(sizeof(EngineEventRecord) == 16);
static_assert(offsetof(EngineEventRecord, subtype) == 4);
static_assert(offsetof(EngineEventRecord, argument) == 12);

inline constexpr uint32_t kEngineEventKind = 0x20000;

// Event subtypes; the configuration manager acts on ResyncNodeDir and PickNode only.
enum : uint32_t {
  ENGINE_EVENT_STOP_HB = 0,
  ENGINE_EVENT_MONITOR_GROUP = 1,
  ENGINE_EVENT_UNMONITOR_GROUP = 2,
  ENGINE_EVENT_RESYNC_NODEDIR = 3,  // argument: the target directory instance
  ENGINE_EVENT_PICK_NODE = 4,       // argument: the pick identifier
};
