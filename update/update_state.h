// The state of one directory update as the request processor keeps it: the update commands and
// DDbUpdate, which a coordinator fills from the client request it accepted and a subordinate from
// the coordinator's prepare, and which goes back to its reset values when the update ends.
// Thread-compatible: callers synchronise (owned by the Request thread's processor).
#pragma once

#include <cstdint>
#include <optional>

#include "node/clid.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"
#include "service/status_type.h"
#include "wire/protocol.h"

// Update commands, as ELEM_UPDATE_COMMAND carries them.
enum : uint32_t {
  COMMAND_NONE = 0,
  COMMAND_ADD_NODE = 1,        // CMMSG_JOIN; notice CMMSG_NODE_ADDED
  COMMAND_REMOVE_NODE = 2,     // CMMSG_LEAVE; notice CMMSG_NODE_REMOVED
  COMMAND_CHANGE_ADDRESS = 3,  // CMMSG_CHANGE_ADDRESS; notice CMMSG_NODE_CHANGED
  COMMAND_CHANGE_ANCHOR = 4,   // CMMSG_SET_ANCHOR; notice CMMSG_NODE_CHANGED
};

// The command a client request asks for; COMMAND_NONE for any other tag.
constexpr uint32_t CommandOfRequest(uint16_t tag) {
  switch (tag) {
    case CMMSG_JOIN: return COMMAND_ADD_NODE;
    case CMMSG_LEAVE: return COMMAND_REMOVE_NODE;
    case CMMSG_CHANGE_ADDRESS: return COMMAND_CHANGE_ADDRESS;
    case CMMSG_SET_ANCHOR: return COMMAND_CHANGE_ANCHOR;
    default: return COMMAND_NONE;
  }
}

// The client request that asks for `command`; 0 for COMMAND_NONE and unknown commands.
constexpr uint16_t RequestOfCommand(uint32_t command) {
  switch (command) {
    case COMMAND_ADD_NODE: return CMMSG_JOIN;
    case COMMAND_REMOVE_NODE: return CMMSG_LEAVE;
    case COMMAND_CHANGE_ADDRESS: return CMMSG_CHANGE_ADDRESS;
    case COMMAND_CHANGE_ANCHOR: return CMMSG_SET_ANCHOR;
    default: return 0;
  }
}

// The notice that announces a committed `command`; 0 for COMMAND_NONE and unknown commands.
constexpr uint16_t NoticeOfCommand(uint32_t command) {
  switch (command) {
    case COMMAND_ADD_NODE: return CMMSG_NODE_ADDED;
    case COMMAND_REMOVE_NODE: return CMMSG_NODE_REMOVED;
    case COMMAND_CHANGE_ADDRESS:
    case COMMAND_CHANGE_ANCHOR: return CMMSG_NODE_CHANGED;
    default: return 0;
  }
}

// One update in progress; a default-constructed object holds the reset values.
struct DDbUpdate {
  uint32_t m_command = COMMAND_NONE;
  // The reply held back until the update's outcome is known.
  std::optional<DConmanMsg> m_pResp;
  // A coordinator's copy of the client request, held back again when it gives way.
  std::optional<DConmanMsg> m_request;
  // The node being updated, as the update will write it.
  DNodeFacts m_facts;
  // The live anchors taking part.
  DClidList m_anchors;
  DClid coordinator;
  // ELEM_SENDER of the client request.
  DClid requester;
  // ELEM_SEQUENCE of the request being served (client request or prepare).
  uint32_t sequence = 0;
  // Where that request came from, and where the held-back reply goes.
  DNetAddr requesterAddr;
  // What a subordinate answered to the prepare, for a repeated prepare.
  ClStatus storedStatus;
  // When a subordinate began to wait for its coordinator (TickCount).
  uint32_t waitStart = 0;
};
