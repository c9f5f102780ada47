/*
 * Turns a datagram into readable lines by passing a copy of it through DConmanMsg's own validation
 * and then looking up each tag in two constant tables. MessageText is the entry point: it names
 * the message, walks the elements in order and has ElementLine print each one through the render
 * function in its table row. A render function returns nothing when the bytes do not decode, and
 * the caller then falls back to hex. Hex is also used for whole datagrams that are too short, too
 * long or malformed.
 */
#include "wire/msg_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/terminal_text.h"
#include "service/status.h"
#include "wire/protocol.h"
#include "wire/tlv.h"
#include "platform/utf16.h"
#include "wire/values.h"

namespace messaging {
namespace {

struct TagName {
  uint16_t tag;
  const char* name;
};

// Replies have no rows of their own: MessageTagText derives a reply's name from the row whose tag
// is one lower.
constexpr TagName kMessageNames[] = {
    {CMMSG_LOOKUP_SELF, "CMMSG_LOOKUP_SELF"},     {CMMSG_FIND_ANCHOR, "CMMSG_FIND_ANCHOR"},
    {CMMSG_LIST_ANCHORS, "CMMSG_LIST_ANCHORS"},   {CMMSG_LIST_NAMES, "CMMSG_LIST_NAMES"},
    {CMMSG_JOIN, "CMMSG_JOIN"},                   {CMMSG_LEAVE, "CMMSG_LEAVE"},
    {CMMSG_GET_FACTS, "CMMSG_GET_FACTS"},         {CMMSG_LIST_CLIDS, "CMMSG_LIST_CLIDS"},
    {CMMSG_CHANGE_ADDRESS, "CMMSG_CHANGE_ADDRESS"}, {CMMSG_SET_ANCHOR, "CMMSG_SET_ANCHOR"},
    {CMMSG_NODE_ADDED, "CMMSG_NODE_ADDED"},       {CMMSG_NODE_REMOVED, "CMMSG_NODE_REMOVED"},
    {CMMSG_NODE_CHANGED, "CMMSG_NODE_CHANGED"},   {CMMSG_UPDATE_PREPARE, "CMMSG_UPDATE_PREPARE"},
    {CMMSG_UPDATE_ABORT, "CMMSG_UPDATE_ABORT"},   {CMMSG_PICK_PROPOSE, "CMMSG_PICK_PROPOSE"},
    {CMMSG_PICK_WITHDRAW, "CMMSG_PICK_WITHDRAW"}, {CMMSG_PICK_COMMIT, "CMMSG_PICK_COMMIT"},
    {CMMSG_PICK_START, "CMMSG_PICK_START"},
};

// Renders a value, or nothing when it is not a valid value of the element's type.
using Render = std::optional<std::string> (*)(std::span<const uint8_t> value);

// One row ties a tag to its printed name and decoder. ElementLine calls `render` without a null
// check, so each row must supply one.
struct ElementName {
  uint16_t tag;
  const char* name;
  Render render;
};

// For short pieces only: snprintf cuts the result at 95 characters. Text of unbounded length, such
// as names and hex dumps, is appended outside this function.
template <class... Args>
std::string Format(const char* format, Args... args) {
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Texts grow by appending, never by putting a literal in front of a temporary ("\n" + Line()):
// GCC 12 at -O3 takes that insert at the front for an overlapping copy, a false -Wrestrict.

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  // Two digits and a space for each byte, one space more than needed: 0a ff takes 5 of the 6
  // characters reserved.
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += Format("%02x", b);
  }
  return text;
}

// A space and the bytes, or nothing when there are none.
std::string HexTail(std::span<const uint8_t> bytes) {
  std::string text;
  if (!bytes.empty()) text.append(" ").append(HexBytes(bytes));
  return text;
}

// Sixteen bytes a line.
std::string HexLines(std::span<const uint8_t> bytes) {
  std::string text;
  // Each line brings its own leading newline, so the result can follow a heading directly and ends
  // without one. Twenty bytes give a line of 16 and a line of 4.
  for (size_t at = 0; at < bytes.size(); at += 16) {
    text.append("\n").append(HexBytes(bytes.subspan(at, std::min<size_t>(16, bytes.size() - at))));
  }
  return text;
}


std::optional<std::string> U16Text(std::span<const uint8_t> value) {
  // The size must match exactly, here and in the other integer decoders; a longer value is refused
  // rather than read in part.
  if (value.size() != 2) return std::nullopt;
  return Format("%u", LoadU16(value, 0));
}

std::optional<std::string> VersionText(std::span<const uint8_t> value) {
  if (value.size() != 2) return std::nullopt;
  return Format("0x%04x", LoadU16(value, 0));
}

std::optional<std::string> U32Text(std::span<const uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return Format("%u", LoadU32(value, 0));
}

// Status codes by name; Win32 error numbers, which have none here, as numbers.
std::optional<std::string> StatusText(std::span<const uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  const uint32_t status = LoadU32(value, 0);
  const std::string name = StatusName(ClStatus::FromCode(status));
  // Relies on the exact text StatusName gives for a code it lacks; if that text changes, unnamed
  // codes would be printed in hex with the placeholder beside them.
  if (name == "UnknownStatus") return Format("%u", status);
  return Format("0x%08x ", status) + name;
}

std::optional<std::string> StringText(std::span<const uint8_t> value) {
  std::string text;
  // npos as the limit means that the string is not shortened for printing.
  if (!platform::ReadUtf16Le(value, std::string::npos, &text)) return std::nullopt;
  return platform::TerminalQuoted(text);
}

std::optional<std::string> ClidText(std::span<const uint8_t> value) {
  DClid clid;
  if (!ReadClid(value, &clid)) return std::nullopt;
  return clid.ToText();
}

std::optional<std::string> ClidsText(std::span<const uint8_t> value) {
  DClidList list;
  if (!ReadClids(value, &list)) return std::nullopt;
  std::string text = "[";
  // A size above 1 means something already follows the bracket, so the first identifier gets no
  // comma. An empty list prints as [].
  for (DClid clid : list) text.append(text.size() > 1 ? ", " : "").append(clid.ToText());
  return text + "]";
}

std::optional<std::string> CloudIdText(std::span<const uint8_t> value) {
  DCloudId id;
  if (!ReadCloudId(value, &id)) return std::nullopt;
  return Format("0x%016llx", static_cast<unsigned long long>(id.Value()));
}

std::optional<std::string> AddressText(std::span<const uint8_t> value) {
  DNetAddr address;
  if (!ReadAddress(value, &address)) return std::nullopt;
  return address.ToText();
}

std::optional<std::string> FactsText(std::span<const uint8_t> value) {
  DNodeFacts facts;
  if (!ReadFacts(value, &facts)) return std::nullopt;
  std::string text = facts.Clid().ToText() + " perma " + facts.PermaClid().ToText();
  text += facts.IsAnchor() ? " anchor" : " non-anchor";
  // The mark bit is tested in the raw Votes() value and shown as a suffix, apart from the number
  // that VoteCount() gives.
  text += Format(" votes %u%s type %u instance %u", facts.VoteCount(),
                 (facts.Votes() & VOTES_ANCHOR_MARK) != 0 ? "+mark" : "", facts.Type(),
                 facts.DbInstance());
  return text + " address " + facts.NetAddr().ToText() + " name " +
         platform::TerminalQuoted(facts.NodeName());
}

// The element's type is decided here by its tag alone, as the wire carries only tag and length. A
// tag without a row still prints, but as a number with hex bytes.
constexpr ElementName kElementNames[] = {
    {ELEM_CLOUD_NAME, "ELEM_CLOUD_NAME", StringText},
    {ELEM_DIR_INSTANCE, "ELEM_DIR_INSTANCE", U32Text},
    {ELEM_NODE_NAME, "ELEM_NODE_NAME", StringText},
    {ELEM_CLID_LIST, "ELEM_CLID_LIST", ClidsText},
    {ELEM_NODE_FACTS, "ELEM_NODE_FACTS", FactsText},
    {ELEM_TARGET_CLID, "ELEM_TARGET_CLID", ClidText},
    {ELEM_STATUS, "ELEM_STATUS", StatusText},
    {ELEM_NODE_TYPE, "ELEM_NODE_TYPE", U16Text},
    {ELEM_ADDRESS, "ELEM_ADDRESS", AddressText},
    {ELEM_SEQUENCE, "ELEM_SEQUENCE", U32Text},
    {ELEM_PICK_ID, "ELEM_PICK_ID", U16Text},
    {ELEM_TARGETS, "ELEM_TARGETS", ClidsText},
    {ELEM_VERSION, "ELEM_VERSION", VersionText},
    {ELEM_SENDER, "ELEM_SENDER", ClidText},
    {ELEM_BUFFER_SIZE, "ELEM_BUFFER_SIZE", U16Text},
    {ELEM_UPDATE_COMMAND, "ELEM_UPDATE_COMMAND", U16Text},
    {ELEM_VOTES, "ELEM_VOTES", U16Text},
    {ELEM_PROGRAM_NAME, "ELEM_PROGRAM_NAME", StringText},
    {ELEM_CLOUD_ID, "ELEM_CLOUD_ID", CloudIdText},
};

const char* MessageName(uint16_t tag) {
  for (const TagName& row : kMessageNames) {
    if (row.tag == tag) return row.name;
  }
  return nullptr;
}

const ElementName* FindElementName(uint16_t tag) {
  for (const ElementName& row : kElementNames) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

std::string ElementLine(const TlvElement& element) {
  const ElementName* row = FindElementName(element.tag);
  if (row == nullptr) {
    return ElementTagText(element.tag) + Format(" (%zu bytes)", element.value.size()) +
           HexTail(element.value);
  }
  // A known tag with a bad value keeps its name. ELEM_NODE_TYPE holding 01 02 03 fails U16Text's
  // size test and prints as "ELEM_NODE_TYPE (3 bytes, not valid) 01 02 03".
  const std::optional<std::string> text = row->render(element.value);
  if (text) return std::string(row->name) + " " + *text;
  return std::string(row->name) + Format(" (%zu bytes, not valid)", element.value.size()) +
         HexTail(element.value);
}

std::string MalformedText(ClStatus status) {
  if (status == kMsgBadLength) return "length does not match the header";
  if (status == kMsgBadFormat) return "elements do not fill the message";
  return Format("status %u", status.Code());
}

}  // namespace

std::string MessageTagText(uint16_t tag) {
  // The tag's own name is tried first, so a tag with a row is never taken for the reply to the tag
  // below it.
  if (const char* name = MessageName(tag)) return name;
  const uint16_t request = static_cast<uint16_t>(tag - 1);
  // Without this test, an unnamed tag just above a notice would be printed as that notice's reply.
  const bool notice = request >= kTagNoticeFirst && request <= kTagNoticeLast;  // never answered
  if (const char* name = MessageName(request); name != nullptr && !notice) {
    return std::string(name) + " reply";
  }
  return Format("tag 0x%04x", tag);
}

std::string ElementTagText(uint16_t tag) {
  const ElementName* row = FindElementName(tag);
  return row != nullptr ? row->name : Format("element 0x%04x", tag);
}

std::string MessageText(std::span<const uint8_t> datagram) {
  const std::string size = Format("%zu bytes", datagram.size());
  // The upper bound protects the cast to uint16_t below: 65536 bytes would otherwise become a
  // capacity of 0.
  if (datagram.size() < kHeaderSize || datagram.size() > 0xFFFF) {
    return size + ", not a message" + HexLines(datagram);
  }
  DConmanMsg msg = DConmanMsg::Receive(static_cast<uint16_t>(datagram.size()));
  std::copy(datagram.begin(), datagram.end(), msg.ReceiveBuffer().begin());
  // The tag is read straight from the header, before validation, so that a malformed message can
  // still be named.
  const std::string head = MessageTagText(msg.MessageTag()) + ", " + size;
  if (!msg.ValidateReceivedMessage(datagram.size())) {
    return head + ", malformed: " + MalformedText(msg.Status()) + HexLines(datagram);
  }
  std::string text = head;
  const std::span<const uint8_t> bytes = msg.Bytes();
  // Validation has shown that the elements fill the message exactly, so this walk ends at the last
  // byte and leaves nothing unprinted.
  for (std::optional<TlvElement> e = ElementAt(bytes, kHeaderSize); e;
       e = ElementAt(bytes, e->end)) {
    text.append("\n").append(ElementLine(*e));
  }
  return text;
}

}  // namespace messaging
