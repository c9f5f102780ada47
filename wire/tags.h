// The configuration manager's datagram format pinned in one place: header layout, message tags
// and their classes, element tags, the protocol version, the build capacities of each kind of
// message, and the statuses a message object reports. Every integer on the wire is little-endian.
// Safe for concurrent use: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/status_type.h"

// Message and element headers: a 2-byte tag, then a 2-byte length of what follows.
inline constexpr size_t TAG_SIZE = 2;
inline constexpr size_t LENGTH_SIZE = 2;
inline constexpr size_t kHeaderSize = TAG_SIZE + LENGTH_SIZE;
static_assert(kHeaderSize == 4);

// High byte major, low byte minor; a peer of another major version is not understood at all.
inline constexpr uint16_t CONMAN_PROTOCOL_VERSION = 0x0103;

// Client requests are built with this sequence and get a fresh number before every transmission.
inline constexpr uint32_t kSequencePlaceholder = 0xFFFFFFFF;

// Element tags.
inline constexpr uint16_t ELEM_CLOUD_NAME = 1;       // string, at most 30 characters
inline constexpr uint16_t ELEM_DIR_INSTANCE = 2;     // u32
inline constexpr uint16_t ELEM_NODE_NAME = 5;        // string, at most 15 characters
inline constexpr uint16_t ELEM_CLID_LIST = 6;        // identifier list
inline constexpr uint16_t ELEM_NODE_FACTS = 8;       // node facts
inline constexpr uint16_t ELEM_TARGET_CLID = 9;      // identifier
inline constexpr uint16_t ELEM_STATUS = 11;          // u32
inline constexpr uint16_t ELEM_NODE_TYPE = 12;       // u16
inline constexpr uint16_t ELEM_ADDRESS = 14;         // address
inline constexpr uint16_t ELEM_SEQUENCE = 15;        // u32, never 0
inline constexpr uint16_t ELEM_PICK_ID = 17;         // u16
inline constexpr uint16_t ELEM_TARGETS = 18;         // identifier list
inline constexpr uint16_t ELEM_VERSION = 19;         // u16
inline constexpr uint16_t ELEM_SENDER = 20;          // identifier
inline constexpr uint16_t ELEM_BUFFER_SIZE = 21;     // u16
inline constexpr uint16_t ELEM_UPDATE_COMMAND = 22;  // u16, 1-4
inline constexpr uint16_t ELEM_VOTES = 23;           // u16
inline constexpr uint16_t ELEM_PROGRAM_NAME = 32;    // string, at most 31 characters
inline constexpr uint16_t ELEM_CLOUD_ID = 33;        // cloud identifier

// The longest program name that readers take; the cloud and node name limits are those of
// cloud/ids.h and cloud/nodefacts.h.
inline constexpr size_t kMaxProgramNameChars = 31;

// Message tags. A reply's tag is its request's tag plus 1.
inline constexpr uint16_t CMMSG_LOOKUP_SELF = 0x4030;
inline constexpr uint16_t CMMSG_FIND_ANCHOR = 0x4032;
inline constexpr uint16_t CMMSG_LIST_ANCHORS = 0x4034;
inline constexpr uint16_t CMMSG_LIST_NAMES = 0x4038;
inline constexpr uint16_t CMMSG_JOIN = 0x403A;
inline constexpr uint16_t CMMSG_LEAVE = 0x403C;
inline constexpr uint16_t CMMSG_GET_FACTS = 0x403E;
inline constexpr uint16_t CMMSG_LIST_CLIDS = 0x4040;
inline constexpr uint16_t CMMSG_CHANGE_ADDRESS = 0x4042;
inline constexpr uint16_t CMMSG_SET_ANCHOR = 0x4044;
inline constexpr uint16_t CMMSG_NODE_ADDED = 0x4050;
inline constexpr uint16_t CMMSG_NODE_REMOVED = 0x4051;
inline constexpr uint16_t CMMSG_NODE_CHANGED = 0x4052;
inline constexpr uint16_t CMMSG_UPDATE_PREPARE = 0x4060;
inline constexpr uint16_t CMMSG_UPDATE_ABORT = 0x4062;
inline constexpr uint16_t CMMSG_PICK_PROPOSE = 0x4070;
inline constexpr uint16_t CMMSG_PICK_WITHDRAW = 0x4072;
inline constexpr uint16_t CMMSG_PICK_COMMIT = 0x4074;
inline constexpr uint16_t CMMSG_PICK_START = 0x4076;

constexpr uint16_t ReplyTag(uint16_t requestTag) { return static_cast<uint16_t>(requestTag + 1); }

// Message tag classes, inclusive ranges. The class decides who handles a message.
inline constexpr uint16_t kTagProtocolFirst = 0x4030;
inline constexpr uint16_t kTagClientRequestLast = 0x404F;  // anchors only
inline constexpr uint16_t kTagNoticeFirst = 0x4050;        // every node
inline constexpr uint16_t kTagNoticeLast = 0x405F;
inline constexpr uint16_t kTagUpdateFirst = 0x4060;  // anchors only
inline constexpr uint16_t kTagUpdateLast = 0x406F;
inline constexpr uint16_t kTagPickFirst = 0x4070;  // anchors only, the pick-node threads
inline constexpr uint16_t kTagProtocolLast = 0x407F;
// Another protocol shares the multicast group; its tags are dropped unread.
inline constexpr uint16_t kTagForeignFirst = 0x4000;
inline constexpr uint16_t kTagForeignLast = 0x401F;

// Build capacities of each kind of message, in bytes.
inline constexpr uint16_t kClientRequestCapacity = 150;
inline constexpr uint16_t kNoticeCapacity = 1024;
inline constexpr uint16_t kPickCapacity = 1024;
inline constexpr uint16_t kUpdateCapacity = 1000;
// A request without ELEM_BUFFER_SIZE is answered as if it had asked for this much.
inline constexpr uint16_t kDefaultReplyBufferSize = 1000;

// Address elements carry at most this many data bytes.
inline constexpr uint16_t kMaxAddressLength = 14;

// Statuses of a message object (Win32 error numbers, as the callers pass them on).
inline constexpr ClStatus kMsgOk = ClStatus::Win32(0);
inline constexpr ClStatus kMsgMisuse = ClStatus::Win32(1);  // ERROR_INVALID_FUNCTION
inline constexpr ClStatus kMsgBadFormat = ClStatus::Win32(11);  // ERROR_BAD_FORMAT
inline constexpr ClStatus kMsgBadValue = ClStatus::Win32(13);  // ERROR_INVALID_DATA
inline constexpr ClStatus kMsgOutOfMemory = ClStatus::Win32(14);  // ERROR_OUTOFMEMORY
inline constexpr ClStatus kMsgBadLength = ClStatus::Win32(24);  // ERROR_BAD_LENGTH
inline constexpr ClStatus kMsgBufferOverflow = ClStatus::Win32(111);  // ERROR_BUFFER_OVERFLOW
inline constexpr ClStatus kMsgBadText = ClStatus::Win32(1113);  // ERROR_NO_UNICODE_TRANSLATION
