/*
 * Lays out an engine request as header, data and optional out area in one buffer, and takes it
 * apart again. With an out area the data is a descriptor whose size word has two uses: in the
 * request it states the length of the area, and in the answer how much of it the engine filled.
 * The engine parses the packet in place, records its count with SetReturnedOutSize, and the
 * requester then calls ReturnedOutArea on the same bytes.
 */
#include "wire/vortan_packet.h"

#include <algorithm>
#include <cstring>

#include "platform/assert.h"
#include "platform/device_frame.h"
#include "service/status.h"

namespace {

// Not the 4-byte datagram kHeaderSize of wire/tags.h; including that header here would make the
// name ambiguous.
constexpr size_t kHeaderSize = sizeof(EnginePacketHeader);
constexpr size_t kDescriptorSize = sizeof(EngineOutDescriptor);

// Copies the bytes out, so the descriptor need not be aligned within the packet. The caller
// ensures there are enough of them.
EngineOutDescriptor ReadDescriptor(std::span<const std::byte> bytes) {
  EngineOutDescriptor d;
  std::memcpy(&d, bytes.data(), sizeof d);
  return d;
}

}  // namespace

ClStatus BuildEnginePacket(uint32_t code, std::span<const std::byte> data, bool hasOutArea,
                           std::span<const std::byte> outBuffer, std::vector<std::byte>* packet) {
  EngineOutDescriptor descriptor{};
  if (hasOutArea) {
    if (data.size() != kDescriptorSize) return CLSTATUS_BAD_CLAPPLET_PARAM;
    descriptor = ReadDescriptor(data);
    // Changes the local copy, which is what goes into the packet, so the size word and the empty
    // out area agree.
    if (outBuffer.data() == nullptr) descriptor.size = 0;
    if (descriptor.size > outBuffer.size()) return CLSTATUS_BAD_CLAPPLET_PARAM;
  }
  const size_t total = kHeaderSize + data.size() + descriptor.size;
  // Tested before the packet is touched, so a refused request leaves *packet as it was.
  if (total > platform::kDeviceMaxBuffer) return CLSTATUS_BAD_CLAPPLET_PARAM;
  const EnginePacketHeader header{kEnginePacketVersion, code, hasOutArea ? 1u : 0u,
                                  static_cast<uint32_t>(data.size())};
  packet->assign(total, std::byte{0});
  std::memcpy(packet->data(), &header, kHeaderSize);
  if (hasOutArea) {
    std::memcpy(packet->data() + kHeaderSize, &descriptor, kDescriptorSize);
    if (descriptor.size > 0) std::memcpy(packet->data() + kHeaderSize + kDescriptorSize, outBuffer.data(), descriptor.size);
  } else if (!data.empty()) {
    std::memcpy(packet->data() + kHeaderSize, data.data(), data.size());
  }
  return CLSTATUS_SUCCESS;
}

std::span<const std::byte> ReturnedOutArea(std::span<const std::byte> packet) {
  EnginePacketHeader header;
  std::memcpy(&header, packet.data(), kHeaderSize);
  if (header.hasOutArea == 0) return {};
  // The area's extent comes from the packet's length, since the engine may have rewritten the size
  // word. Of 100 bytes sent, an answer of 40 returns the first 40 and an answer of 500 returns all
  // 100.
  const std::span<const std::byte> area = packet.subspan(kHeaderSize + kDescriptorSize);
  const EngineOutDescriptor returned = ReadDescriptor(packet.subspan(kHeaderSize));
  // An engine that claims more than it was given is held to what it was given.
  return area.first(std::min<size_t>(returned.size, area.size()));
}

ClStatus ParseEnginePacket(std::span<std::byte> packet, EnginePacketView* view) {
  if (packet.size() < kHeaderSize) return CLSTATUS_STRUCTURE_MISMATCH;
  std::memcpy(&view->header, packet.data(), kHeaderSize);
  if (view->header.version != kEnginePacketVersion) return CLSTATUS_STRUCTURE_MISMATCH;
  const std::span<std::byte> rest = packet.subspan(kHeaderSize);
  const EnginePacketHeader& h = view->header;
  // The length must be checked before it is used to split the rest. The view is filled as checking
  // goes on, so use it only after success.
  if (h.hasOutArea > 1 || h.dataLength > rest.size()) return CLSTATUS_BAD_CLAPPLET_PARAM;
  view->data = rest.first(h.dataLength);
  view->outArea = rest.subspan(h.dataLength);
  if (h.hasOutArea == 0) return view->outArea.empty() ? CLSTATUS_SUCCESS : CLSTATUS_BAD_CLAPPLET_PARAM;
  if (h.dataLength != kDescriptorSize) return CLSTATUS_BAD_CLAPPLET_PARAM;
  // Requires equality, so the area can be neither cut short nor followed by extra bytes.
  if (ReadDescriptor(view->data).size != view->outArea.size()) return CLSTATUS_BAD_CLAPPLET_PARAM;
  return CLSTATUS_SUCCESS;
}

void SetReturnedOutSize(const EnginePacketView& view, uint32_t size) {
  TREVEL_ASSERT_F(size <= view.outArea.size(), "size=%u area=%zu", size, view.outArea.size());
  // Writes through the view into the packet itself, replacing the requested size; read that size
  // beforehand if it is still needed.
  std::memcpy(view.data.data() + offsetof(EngineOutDescriptor, size), &size, sizeof size);
}
