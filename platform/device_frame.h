// The framing of device controls on a device socket: request frames (a control, or the cancel of
// one) and completion frames, each four little-endian words (the first the frame's length) and
// the control's buffer; a reader that cuts a byte stream into frames.
// Safe for concurrent use: pure functions; DeviceFrameReader is thread-compatible: callers synchronise.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

static_assert(std::endian::native == std::endian::little, "frames are kept little-endian");

// Request frame: length, kind, id, control code. Completion frame: length, id, status, byte
// count. The buffer follows the header in both.
struct DeviceFrameHeader {
  uint32_t length;
  uint32_t word1;
  uint32_t word2;
  uint32_t word3;
};
static_assert(sizeof(DeviceFrameHeader) == 16);
static_assert(offsetof(DeviceFrameHeader, length) == 0);
static_assert(offsetof(DeviceFrameHeader, word1) == 4);
static_assert(offsetof(DeviceFrameHeader, word2) == 8);
static_assert(offsetof(DeviceFrameHeader, word3) == 12);

inline constexpr uint32_t kDeviceFrameHeaderSize = sizeof(DeviceFrameHeader);
// The largest buffer one control carries.
inline constexpr uint32_t kDeviceMaxBuffer = 64 * 1024;
inline constexpr uint32_t kDeviceMaxFrame = kDeviceFrameHeaderSize + kDeviceMaxBuffer;

// Request kinds (word1 of a request frame).
enum : uint32_t {
  kDeviceRequestControl = 1,  // id, control code, buffer
  kDeviceRequestCancel = 2,   // id of the control to give up; code 0, no buffer
};

// Request ids are never 0: a completion with id 0 answers a frame that carried none.
inline constexpr uint32_t kDeviceNoId = 0;

std::vector<std::byte> EncodeRequestFrame(uint32_t kind, uint32_t id, uint32_t code,
                                          std::span<const std::byte> buffer);
std::vector<std::byte> EncodeCompletionFrame(uint32_t id, uint32_t status, uint32_t bytes,
                                             std::span<const std::byte> buffer);

// One frame as the reader found it. `declaredLength` is the first word; the header words that
// the frame does not hold read as 0, and `body` is empty unless the header is whole.
struct DeviceFrame {
  uint32_t declaredLength = 0;
  DeviceFrameHeader header{};
  std::span<const std::byte> body;
};

enum class FrameStatus {
  kFrame,     // *frame holds the next frame, valid until the next Feed or Next
  kNeedMore,  // the stream holds no whole frame yet
  kBroken,    // the length word cannot start a frame (below 4 or above kDeviceMaxFrame): the
              // stream cannot be cut any further
};

class DeviceFrameReader {
 public:
  void Feed(std::span<const std::byte> bytes);
  FrameStatus Next(DeviceFrame* frame);
  // Bytes fed but not yet taken as frames.
  size_t Pending() const { return m_bytes.size() - m_start; }

 private:
  std::vector<std::byte> m_bytes;
  size_t m_start = 0;  // where the next frame begins in m_bytes
};

}  // namespace platform
