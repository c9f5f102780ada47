/*
 * Starts a reply whose ELEM_BUFFER_SIZE is 0, then fills it with the leading part of a list that
 * fits. BuildReply comes first: the list functions overwrite that element through SetNeededSize
 * when they leave something out, and a 0 that stays means nothing was cut for lack of room.
 */
#include "wire/reply.h"

#include <algorithm>

#include "wire/values.h"

namespace {

// What the requester must ask for to get everything: never more than a datagram can hold.
void SetNeededSize(DConmanMsg* reply, size_t needed) {
  // Clamped before the cast: a need of 70000 is reported as 65535, where the cast alone would give
  // 4464.
  reply->SetU16(ELEM_BUFFER_SIZE, static_cast<uint16_t>(std::min<size_t>(needed, 0xFFFF)));
}

}  // namespace

std::optional<DConmanMsg> BuildReply(DConmanMsg& request, DClid sender, const DCloudName& cloud,
                                     uint32_t instance) {
  uint32_t sequence = 0;
  if (!request.GetU32(true, ELEM_SEQUENCE, &sequence)) sequence = 0;
  DConmanMsg reply = DConmanMsg::Transmit(ReplyBufferSize(&request),
                                          ReplyTag(request.MessageTag()), sender, sequence);
  reply.AppendString(ELEM_CLOUD_NAME, cloud.Text());
  reply.AppendU32(ELEM_DIR_INSTANCE, instance);
  reply.AppendU16(ELEM_BUFFER_SIZE, 0);
  if (reply.Status() != kMsgOk) return std::nullopt;
  return reply;
}

void AppendClidList(DConmanMsg* reply, std::span<const DClid> clids) {
  DClidList fitting;
  size_t leftOut = 0;
  for (const DClid clid : clids) {
    // Sizes the whole list with one more identifier: a third needs 4 + 4 * 3 = 16 bytes.
    if (leftOut == 0 && reply->HasRoom(messaging::SpaceNeededClids(fitting.Size() + 1))) {
      fitting.Append(clid);
    } else {
      ++leftOut;
    }
  }
  reply->AppendClids(ELEM_CLID_LIST, fitting);
  if (leftOut > 0) SetNeededSize(reply, reply->Capacity() + kClidBytes * leftOut + kHeaderSize);
}

void AppendNameList(DConmanMsg* reply, std::span<const std::string> names) {
  size_t leftOutBytes = 0;
  for (const std::string& name : names) {
    const std::optional<size_t> space = messaging::SpaceNeededString(name);
    if (!space) continue;
    // After the first omission a shorter name is not tried either, so the reply holds a prefix.
    if (leftOutBytes == 0 && reply->HasRoom(*space)) {
      reply->AppendString(ELEM_NODE_NAME, name);
    } else {
      leftOutBytes += *space;
    }
  }
  if (leftOutBytes > 0) SetNeededSize(reply, reply->Capacity() + leftOutBytes);
}
