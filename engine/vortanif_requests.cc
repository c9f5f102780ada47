// The J requests of DVortanIf: each builds its data and goes the generic path.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/vortan_device.h"
#include "engine/vortanif.h"
#include "platform/assert.h"
#include "service/status.h"
#include "wire/engine_node_record.h"

namespace {

// The span views the caller's variable without copying it, so the variable must live until the
// request returns. The data is as long as the type: one byte for the `how` of JNodeDirReset, four
// for the `startupMode` of J1.
template <typename T>
std::span<const std::byte> BytesOf(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

uint32_t WordAt(std::span<const std::byte> bytes, size_t offset) {
  // A copy rather than a cast, because a byte buffer promises no alignment for a word. The caller
  // keeps offset + 4 within `bytes`.
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The out descriptor names the caller's buffer; the engine never looks at the address.
EngineOutDescriptor DescriptorFor(std::span<const std::byte> out) {
  // The address is cut to its low 32 bits; the buffer itself reaches Send as a separate span.
  return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out.data())), static_cast<uint32_t>(out.size())};
}

}  // namespace

ClStatus DVortanIf::J0(const DNodeFacts& localFacts) {
  std::array<std::byte, kEngineNodeRecordSize> record;
  EncodeEngineNodeRecord(localFacts, record);
  return Step(J_START, "J0", record, PH_OFF, PH_START);
}

ClStatus DVortanIf::J1(uint32_t startupMode) { return Step(J_RUN, "J1", BytesOf(startupMode), PH_START, PH_RUN); }

ClStatus DVortanIf::JNodeLoseAnchority() { return Send(REQ_NODE_LOSE_ANCHORITY, {}, false, {}); }

ClStatus DVortanIf::JQuorumState() {
  const uint32_t zero = 0;
  // The data is one zero word, not the empty span that JNodeLoseAnchority sends.
  return Send(REQ_QUORUM_STATE, BytesOf(zero), false, {});
}

ClStatus DVortanIf::JNodeState(DClid clid) {
  // The braces clear the words after the clid, so they go out as zeros and not as stack leftovers.
  std::array<uint32_t, kJNodeStateDataSize / 4> data{};
  data[0] = clid.Value();
  return Send(REQ_NODE_STATE, std::as_bytes(std::span(data)), false, {});
}

// Add, change and remove differ only in `kind`; a removal too sends the whole record, not just the
// clid.
ClStatus DVortanIf::SendRecord(DRequestKind kind, const DNodeFacts& facts) {
  std::array<std::byte, kEngineNodeRecordSize> record;
  EncodeEngineNodeRecord(facts, record);
  return Send(kind, record, false, {});
}

ClStatus DVortanIf::JNodeDirAdd(const DNodeFacts& facts) { return SendRecord(REQ_NODEDIR_ADD, facts); }
ClStatus DVortanIf::JNodeDirChange(const DNodeFacts& facts) { return SendRecord(REQ_NODEDIR_CHANGE, facts); }
ClStatus DVortanIf::JNodeDirRemove(const DNodeFacts& facts) { return SendRecord(REQ_NODEDIR_REMOVE, facts); }

ClStatus DVortanIf::JNodeDirReset(uint8_t how) { return Send(REQ_NODEDIR_RESET, BytesOf(how), false, {}); }

ClStatus DVortanIf::JNodeDirSetInstance(uint32_t instance) {
  return Send(REQ_NODEDIR_SET_INSTANCE, BytesOf(instance), false, {});
}

// The out area goes with the clid asked for and an empty record (null clid); the engine fills
// the record in. Without an engine the empty record comes back as it went.
ClStatus DVortanIf::JNodeDirGet(DClid clid, DNodeFacts* out) {
  std::array<std::byte, kJNodeDirGetOutSize> area{};
  const uint32_t asked = clid.Value();
  std::memcpy(area.data() + kJNodeDirGetClidOffset, &asked, sizeof asked);
  EncodeEngineNodeRecord(DNodeFacts(), std::span(area).subspan<kJNodeDirGetRecordOffset, kEngineNodeRecordSize>());
  const EngineOutDescriptor descriptor = DescriptorFor(area);
  // The descriptor is the request's data and `area` its out area: both must describe the same
  // buffer, which has to outlive the call.
  const ClStatus status = Send(REQ_NODEDIR_GET, BytesOf(descriptor), true, area);
  if (status != CLSTATUS_SUCCESS) return status;
  DNodeFacts facts;
  // Decoding goes into a local, so a record that cannot be decoded leaves *out untouched, as a
  // failed request does.
  if (!DecodeEngineNodeRecord(std::span(area).subspan<kJNodeDirGetRecordOffset, kEngineNodeRecordSize>(), &facts)) {
    return CLSTATUS_STRUCTURE_MISMATCH;
  }
  *out = facts;
  return CLSTATUS_SUCCESS;
}

ClStatus DVortanIf::JNodeDirListClids(DClid start, std::span<DClid> clids, uint32_t* count) {
  return List(REQ_NODEDIR_LIST_CLIDS, start, clids, count);
}

ClStatus DVortanIf::JNodeDirListAnchorNodes(DClid start, std::span<DClid> clids, uint32_t* count) {
  return List(REQ_NODEDIR_LIST_ANCHOR_NODES, start, clids, count);
}

// One buffer serves both ways: it goes out as a header with `start` and the capacity, followed by
// zeroed room for the clids, and the count and clids are read back from it. *count is set first,
// so it is 0 on each failure return.
ClStatus DVortanIf::List(DRequestKind kind, DClid start, std::span<DClid> clids, uint32_t* count) {
  *count = 0;
  const uint32_t capacity = static_cast<uint32_t>(clids.size());
  std::vector<std::byte> area;
  try {
    area.assign(EngineListOutSize(capacity), std::byte{0});
  } catch (const std::bad_alloc&) {
    return CLSTATUS_OUT_OF_MEMORY;
  }
  const EngineListHeader header{start.Value(), capacity, 0};
  std::memcpy(area.data(), &header, sizeof header);
  const EngineOutDescriptor descriptor = DescriptorFor(area);
  const ClStatus status = Send(kind, BytesOf(descriptor), true, area);
  if (status != CLSTATUS_SUCCESS) return status;
  // An engine that reports more than it had room for is held to the room.
  const uint32_t returned = std::min(WordAt(area, offsetof(EngineListHeader, count)), capacity);
  // Clids lie packed after the header, 4 bytes each: entry 2 starts 8 bytes past it. With room for
  // 4 and a reported count of 6, `returned` is 4, so neither `area` nor `clids` is overrun.
  for (uint32_t i = 0; i < returned; ++i) clids[i] = DClid::FromValue(WordAt(area, sizeof(EngineListHeader) + 4 * i));
  *count = returned;
  return CLSTATUS_SUCCESS;
}

ClStatus DVortanIf::ListAnchorNodes(DClid after, uint32_t capacity, DClidList* out) {
  out->Clear();
  std::vector<DClid> clids(capacity);
  uint32_t count = 0;
  const ClStatus status = JNodeDirListAnchorNodes(after, clids, &count);
  // No status test is needed before the loop: List leaves `count` at 0 when it fails, so *out
  // stays empty.
  for (uint32_t i = 0; i < count; ++i) out->Append(clids[i]);
  return status;
}

ClStatus DVortanIf::JPolicyUpdateInclination(uint32_t inclination) {
  return Send(REQ_POLICY_UPDATE_INCLINATION, BytesOf(inclination), false, {});
}

ClStatus DVortanIf::JPickedNode(uint32_t pickId, DClid picked, ClStatus status) {
  // The words go out in this order, 12 bytes in all. The `status` passed in is only data for the
  // engine; the one returned tells how the request itself went.
  const std::array<uint32_t, 3> data = {pickId, picked.Value(), status.Code()};
  return Send(REQ_PICKED_NODE, std::as_bytes(std::span(data)), false, {});
}

ClStatus DVortanIf::JPickStarting(uint32_t pickId, DClid asker) {
  const std::array<uint32_t, 2> data = {pickId, asker.Value()};
  return Send(REQ_PICK_STARTING, std::as_bytes(std::span(data)), false, {});
}

// This wait bypasses Send, so it has no request kind and no last-status slot.
ClStatus DVortanIf::WaitEngineEvent(EngineEventRecord* record, platform::DeviceCancel* cancel) {
  TREVEL_ASSERT(cancel != nullptr);
  if (NoEngine()) {
    // Blocking here keeps a caller that loops on this method from spinning when there is no
    // engine. The status afterwards is a failure, so *record, which was not written, is not taken
    // for an event.
    cancel->WaitCancelled();
    return ClStatus::Win32(platform::kErrorOperationAborted);
  }
  return VortanWaitEvent(record, cancel);
}
