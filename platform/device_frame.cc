/*
 * Turns device controls into contiguous byte frames and cuts a received stream back into them.
 * Feed appends raw bytes to one buffer; Next is then called until it stops returning kFrame, and
 * each body it hands out is a view into that buffer, not a copy.
 */
#include "platform/device_frame.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

std::vector<std::byte> Encode(const DeviceFrameHeader& header, std::span<const std::byte> buffer) {
  std::vector<std::byte> frame(kDeviceFrameHeaderSize + buffer.size());
  std::memcpy(frame.data(), &header, sizeof header);
  // An empty span may have a null data pointer, which memcpy must not get even for zero bytes.
  if (!buffer.empty()) std::memcpy(frame.data() + kDeviceFrameHeaderSize, buffer.data(), buffer.size());
  return frame;
}

// The length counts the header too: a 100-byte buffer gives 116.
uint32_t FrameLength(size_t bufferSize) {
  return static_cast<uint32_t>(kDeviceFrameHeaderSize + bufferSize);
}

}  // namespace

std::vector<std::byte> EncodeRequestFrame(uint32_t kind, uint32_t id, uint32_t code,
                                          std::span<const std::byte> buffer) {
  return Encode({FrameLength(buffer.size()), kind, id, code}, buffer);
}

std::vector<std::byte> EncodeCompletionFrame(uint32_t id, uint32_t status, uint32_t bytes,
                                             std::span<const std::byte> buffer) {
  return Encode({FrameLength(buffer.size()), id, status, bytes}, buffer);
}

void DeviceFrameReader::Feed(std::span<const std::byte> bytes) {
  // Frames already taken are dropped first, so the buffer holds at most one partial frame.
  if (m_start > 0) {
    // Erasing waits until here because bodies handed out by Next point into m_bytes.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

FrameStatus DeviceFrameReader::Next(DeviceFrame* frame) {
  const std::span<const std::byte> rest = std::span(m_bytes).subspan(m_start);
  if (rest.size() < sizeof(uint32_t)) return FrameStatus::kNeedMore;
  uint32_t length;
  // Copied out because a frame can start at an unaligned offset after a body of odd size.
  std::memcpy(&length, rest.data(), sizeof length);
  // Tested before waiting for more bytes, so an impossible length ends the stream at once; a
  // length of 0 would never advance m_start.
  if (length < sizeof(uint32_t) || length > kDeviceMaxFrame) return FrameStatus::kBroken;
  if (rest.size() < length) return FrameStatus::kNeedMore;
  *frame = DeviceFrame{};
  frame->declaredLength = length;
  // A short frame is still delivered: length 8 fills length and word1 and leaves word2 and word3
  // at 0.
  std::memcpy(&frame->header, rest.data(), std::min<size_t>(length, kDeviceFrameHeaderSize));
  if (length >= kDeviceFrameHeaderSize) {
    frame->body = rest.subspan(kDeviceFrameHeaderSize, length - kDeviceFrameHeaderSize);
  }
  m_start += length;
  return FrameStatus::kFrame;
}

}  // namespace platform
