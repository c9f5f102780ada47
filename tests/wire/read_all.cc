/*
 * Tries the getters of a message on each listed tag, whatever type the tag's element really has,
 * and adds up the successes. ReadEverything walks the tag table, ReadTag applies the getters to
 * one tag, and ReadAll repeats one getter until it fails. Each of these searches restarts with
 * first set to true, so they can follow one another on the same message in any order.
 */
#include "tests/wire/read_all.h"

#include <array>
#include <string>

#include "wire/protocol.h"

namespace testmsg {
namespace {

// Every element tag of the protocol, and tags that none of them uses.
constexpr uint16_t kTags[] = {
    ELEM_CLOUD_NAME,   ELEM_DIR_INSTANCE, ELEM_NODE_NAME,      ELEM_CLID_LIST, ELEM_NODE_FACTS,
    ELEM_TARGET_CLID,  ELEM_STATUS,       ELEM_NODE_TYPE,      ELEM_ADDRESS,   ELEM_SEQUENCE,
    ELEM_PICK_ID,      ELEM_TARGETS,      ELEM_VERSION,        ELEM_SENDER,    ELEM_BUFFER_SIZE,
    ELEM_UPDATE_COMMAND, ELEM_VOTES,      ELEM_PROGRAM_NAME,   ELEM_CLOUD_ID,  0, 3, 0xFFFF};

// Reads with `read(first)` from the first element on until it fails; counts the successes.
template <class Read>
size_t ReadAll(Read read) {
  // With two matching elements the calls are read(true), read(false), read(false); the third fails
  // and the result is 2.
  size_t count = 0;
  for (bool first = true; read(first); first = false) ++count;
  return count;
}

size_t ReadTag(DConmanMsg* msg, uint16_t tag) {
  std::array<uint8_t, 3> three{};
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  std::string text;
  DClid clid;
  // GetClids appends to its list, so this one grows over successive successful reads.
  DClidList clids;
  DCloudId cloudId;
  DNetAddr address;
  DNodeFacts facts;
  return ReadAll([&](bool first) { return msg->GetBytes(first, tag, three); }) +
         ReadAll([&](bool first) { return msg->GetU16(first, tag, &u16); }) +
         ReadAll([&](bool first) { return msg->GetU32(first, tag, &u32); }) +
         ReadAll([&](bool first) { return msg->GetString(first, tag, 15, &text); }) +
         ReadAll([&](bool first) { return msg->GetString(first, tag, 0xFFFF, &text); }) +
         ReadAll([&](bool first) { return msg->GetClid(first, tag, &clid); }) +
         ReadAll([&](bool first) { return msg->GetClids(first, tag, &clids); }) +
         ReadAll([&](bool first) { return msg->GetCloudId(first, tag, &cloudId); }) +
         ReadAll([&](bool first) { return msg->GetAddress(first, tag, &address); }) +
         ReadAll([&](bool first) { return msg->GetFacts(first, tag, &facts); });
}

}  // namespace

size_t ReadEverything(DConmanMsg* msg) {
  // Two header fields enter the sum too, so the result is not a pure count of elements.
  size_t count = msg->MessageTag() + msg->DeclaredLength();
  for (uint16_t tag : kTags) count += ReadTag(msg, tag);
  return count + ReplyBufferSize(msg);
}

}  // namespace testmsg
