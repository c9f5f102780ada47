/*
 * Builds and reads messages made of a tag and length header followed by elements with headers of
 * the same shape. Transmit lays down the header and leading elements, the Append methods add more
 * through AppendWith, and Finish fills in the length, so it must come after the last change in
 * size. On the other side, a datagram is placed in ReceiveBuffer and becomes readable once a
 * validation sets the readable length; the Get methods then search it through ReadWith. Both sides
 * share one sticky status, and all readers share one cursor.
 */
#include "wire/protocol.h"

#include <algorithm>
#include <array>

#include "platform/assert.h"
#include "wire/tlv.h"
#include "platform/utf16.h"
#include "wire/values.h"

using messaging::ElementAt;
using messaging::FindElement;
using messaging::LoadU16;
using messaging::StoreU16;
using messaging::TlvElement;

namespace {

// The length field sits right after the tag and counts only the bytes that follow the header.
constexpr size_t kLengthAt = TAG_SIZE;
constexpr uint32_t kMinReplyBuffer = kDefaultReplyBufferSize;
// This is 1023 * 64. A request of 65473 would round up to 65536, which a uint16_t cannot hold.
constexpr uint32_t kLargestRoundedReply = 65472;  // rounding anything above passes 0xFFFF
constexpr uint32_t kReplyBufferGrain = 64;

template <size_t N>
std::array<uint8_t, N> LittleEndian(uint64_t value) {
  std::array<uint8_t, N> bytes{};
  // Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

DConmanMsg::Buffer DConmanMsg::Allocate(uint16_t capacity) {
  // MessageTag and DeclaredLength read the header without checking the capacity, so each buffer
  // must hold at least a header.
  TREVEL_ASSERT_F(capacity >= kHeaderSize, "capacity=%u", capacity);
  // Zeroed, so that the header of a buffer that received nothing reads as zeros.
  return Buffer(static_cast<uint8_t*>(std::calloc(capacity, 1)));
}

DConmanMsg DConmanMsg::Transmit(uint16_t capacity, uint16_t tag, DClid sender,
                                uint32_t sequence) {
  DConmanMsg msg;
  msg.m_pTransmitBuffer = Allocate(capacity);
  // The message returned here still has its default state: out-of-memory status and capacity 0, so
  // later appends fail without touching a buffer.
  if (!msg.m_pTransmitBuffer) return msg;
  msg.m_transmitLength = capacity;
  msg.m_messageStatus = kMsgOk;
  // Must be set before the header is stored, because Written() covers only the bytes below the
  // insertion point.
  msg.m_insertionPoint = kHeaderSize;
  StoreU16(msg.Written(), 0, tag);
  // A placeholder until Finish knows the final size.
  StoreU16(msg.Written(), kLengthAt, 0);
  // The appends are not checked here: if the capacity is too small for them, the overflow status
  // sticks and Finish returns nothing.
  msg.AppendU16(ELEM_VERSION, CONMAN_PROTOCOL_VERSION);
  msg.AppendClid(ELEM_SENDER, sender);
  if (sequence != 0) msg.AppendU32(ELEM_SEQUENCE, sequence);
  return msg;
}

DConmanMsg DConmanMsg::Receive(uint16_t capacity) {
  DConmanMsg msg;
  msg.m_pReceiveBuffer = Allocate(capacity);
  if (!msg.m_pReceiveBuffer) return msg;
  msg.m_receiveCapacity = capacity;
  msg.m_messageStatus = kMsgOk;
  return msg;
}

// For a message being built, this clears the failure but keeps the bytes already written, so
// building can go on after an overflow, for example with TruncateAt. A received datagram has to be
// validated again.
void DConmanMsg::ResetStatus() {
  const bool hasBuffer = m_pTransmitBuffer || m_pReceiveBuffer;
  m_messageStatus = hasBuffer ? kMsgOk : kMsgOutOfMemory;
  if (m_pReceiveBuffer) m_readableLength = 0;
  m_cursor.reset();
}

uint16_t DConmanMsg::Capacity() const {
  if (m_pTransmitBuffer) return m_transmitLength;
  return m_pReceiveBuffer ? m_receiveCapacity : 0;
}

bool DConmanMsg::Fail(ClStatus status) {
  // The first failure wins, so the status names the original cause and not a consequence of it.
  if (m_messageStatus == kMsgOk) m_messageStatus = status;
  return false;
}

std::span<uint8_t> DConmanMsg::Written() {
  return {m_pTransmitBuffer.get(), m_insertionPoint};
}

// ---- Building ----

bool DConmanMsg::CanBuild() {
  if (m_messageStatus != kMsgOk) return false;
  return m_pTransmitBuffer ? true : Fail(kMsgMisuse);
}

bool DConmanMsg::HasRoom(size_t elementSize) const {
  TREVEL_ASSERT_F(elementSize >= kHeaderSize, "elementSize=%zu", elementSize);
  if (!m_pTransmitBuffer) return false;
  // Cannot wrap, since the insertion point never passes the capacity. With 90 of 100 bytes
  // written, an element of 10 fits and one of 11 does not.
  return elementSize <= m_transmitLength - m_insertionPoint;
}

template <class Write>
bool DConmanMsg::AppendWith(uint16_t tag, size_t valueSize, Write write) {
  if (!CanBuild()) return false;
  // Comparing the value alone first keeps the sum from wrapping for a huge size. Passing both
  // tests also means that the size fits the 16-bit length field.
  if (valueSize > m_transmitLength || !HasRoom(kHeaderSize + valueSize)) {
    return Fail(kMsgBufferOverflow);
  }
  // The room was checked above: the header is written in place.
  uint8_t* header = m_pTransmitBuffer.get() + m_insertionPoint;
  header[0] = static_cast<uint8_t>(tag);
  header[1] = static_cast<uint8_t>(tag >> 8);
  header[TAG_SIZE] = static_cast<uint8_t>(valueSize);
  header[TAG_SIZE + 1] = static_cast<uint8_t>(valueSize >> 8);
  // The writer must fill the whole span: after TruncateAt, these bytes may still hold an earlier
  // element.
  write(std::span<uint8_t>(header + kHeaderSize, valueSize));
  m_insertionPoint += kHeaderSize + valueSize;
  return true;
}

bool DConmanMsg::AppendBytes(uint16_t tag, std::span<const uint8_t> value) {
  return AppendWith(tag, value.size(), [value](std::span<uint8_t> out) {
    std::copy(value.begin(), value.end(), out.begin());
  });
}

bool DConmanMsg::AppendU16(uint16_t tag, uint16_t value) {
  return AppendBytes(tag, LittleEndian<2>(value));
}

bool DConmanMsg::AppendU32(uint16_t tag, uint32_t value) {
  return AppendBytes(tag, LittleEndian<4>(value));
}

bool DConmanMsg::AppendString(uint16_t tag, std::string_view text) {
  if (!CanBuild()) return false;
  // Counting the units first gives the exact size before anything is written. "abc" needs 3 units,
  // so 6 bytes of value and 10 with the header; no terminator is included.
  const std::optional<size_t> units = platform::Utf16Units(text);
  if (!units) return Fail(kMsgBadText);
  return AppendWith(tag, 2 * *units,
                    [text](std::span<uint8_t> out) { platform::WriteUtf16Le(text, out); });
}

bool DConmanMsg::AppendClid(uint16_t tag, DClid clid) {
  return AppendWith(tag, messaging::kClidValueSize,
                    [clid](std::span<uint8_t> out) { messaging::WriteClid(clid, out); });
}

bool DConmanMsg::AppendClids(uint16_t tag, const DClidList& list) {
  return AppendWith(tag, messaging::ClidsValueSize(list),
                    [&list](std::span<uint8_t> out) { messaging::WriteClids(list, out); });
}

bool DConmanMsg::AppendCloudId(uint16_t tag, DCloudId id) {
  return AppendWith(tag, messaging::kCloudIdValueSize,
                    [id](std::span<uint8_t> out) { messaging::WriteCloudId(id, out); });
}

bool DConmanMsg::AppendAddress(uint16_t tag, const DNetAddr& address) {
  if (!CanBuild()) return false;
  // An address that cannot be encoded is refused before any space is taken, leaving the message as
  // it was apart from its status.
  const std::optional<size_t> size = messaging::AddressValueSize(address);
  if (!size) return Fail(kMsgBadValue);
  return AppendWith(tag, *size,
                    [&address](std::span<uint8_t> out) { messaging::WriteAddress(address, out); });
}

bool DConmanMsg::AppendFacts(uint16_t tag, const DNodeFacts& facts) {
  if (!CanBuild()) return false;
  ClStatus why = kMsgOk;
  // The size calculation also reports why facts cannot be encoded, and that reason becomes the
  // message's status.
  const std::optional<size_t> size = messaging::FactsValueSize(facts, &why);
  if (!size) return Fail(why);
  return AppendWith(tag, *size,
                    [&facts](std::span<uint8_t> out) { messaging::WriteFacts(facts, out); });
}

bool DConmanMsg::SetElement(uint16_t tag, std::span<const uint8_t> value) {
  if (!CanBuild()) return false;
  const std::optional<TlvElement> found = FindElement(Written(), kHeaderSize, tag);
  if (!found) return AppendBytes(tag, value);
  // A different length would mean moving every later element, which this method does not do.
  if (found->value.size() != value.size()) return Fail(kMsgMisuse);
  std::copy(value.begin(), value.end(), Written().begin() + (found->offset + kHeaderSize));
  return true;
}

bool DConmanMsg::SetU16(uint16_t tag, uint16_t value) {
  return SetElement(tag, LittleEndian<2>(value));
}

bool DConmanMsg::SetU32(uint16_t tag, uint32_t value) {
  return SetElement(tag, LittleEndian<4>(value));
}

void DConmanMsg::TruncateAt(uint16_t tag) {
  if (!CanBuild()) return;
  const std::optional<TlvElement> found = FindElement(Written(), kHeaderSize, tag);
  // Only the insertion point moves. A length stored by an earlier Finish is then stale until
  // Finish runs again.
  if (found) m_insertionPoint = found->offset;
}

std::span<const uint8_t> DConmanMsg::Finish() {
  if (!CanBuild()) return {};
  // With 24 bytes written, the field gets 20. The returned span points into this message's buffer,
  // so the message must outlive its use.
  StoreU16(Written(), kLengthAt, static_cast<uint16_t>(m_insertionPoint - kHeaderSize));
  return Written();
}

bool DConmanMsg::ValidateTransmittedMessage() {
  if (!CanBuild()) return false;
  const std::span<const uint8_t> bytes = Written();
  // Fails when Finish has not run since the last append or truncation that changed the size.
  if (bytes.size() < kHeaderSize || bytes.size() > m_transmitLength ||
      LoadU16(bytes, kLengthAt) + kHeaderSize != bytes.size()) {
    return Fail(kMsgBadLength);
  }
  return messaging::ElementsFill(bytes) ? true : Fail(kMsgBadFormat);
}

// ---- Reading ----

std::span<uint8_t> DConmanMsg::ReceiveBuffer() {
  return {m_pReceiveBuffer.get(), m_pReceiveBuffer ? m_receiveCapacity : size_t{0}};
}

bool DConmanMsg::ValidateReceivedMessage(size_t length) {
  if (m_messageStatus != kMsgOk) return false;
  if (!m_pReceiveBuffer) return Fail(kMsgMisuse);
  // Checked before the elements are examined, so that nothing beyond the buffer is read.
  if (length < kHeaderSize || length > m_receiveCapacity) return Fail(kMsgBadLength);
  const std::span<const uint8_t> bytes(m_pReceiveBuffer.get(), length);
  if (LoadU16(bytes, kLengthAt) + kHeaderSize != length) return Fail(kMsgBadLength);
  if (!messaging::ElementsFill(bytes)) return Fail(kMsgBadFormat);
  m_readableLength = length;
  // A cursor left from an earlier datagram would point to an arbitrary place in this one.
  m_cursor.reset();
  return true;
}

bool DConmanMsg::ValidateTruncatedMessage() {
  if (m_messageStatus != kMsgOk) return false;
  if (!m_pReceiveBuffer) return Fail(kMsgMisuse);
  if (DeclaredLength() <= m_receiveCapacity) return Fail(kMsgBadLength);
  // Takes the buffer as filled to capacity, which holds for a datagram that was cut there.
  const std::span<const uint8_t> held(m_pReceiveBuffer.get(), m_receiveCapacity);
  // Stops at the first element that is not wholly held. With a capacity of 1000, if one element
  // ends at 980 and the next would end at 1010, the readable length is 980.
  size_t end = kHeaderSize;
  while (const std::optional<TlvElement> element = ElementAt(held, end)) end = element->end;
  m_readableLength = end;
  m_cursor.reset();
  return true;
}

std::span<const uint8_t> DConmanMsg::ReceivedHeader() const {
  return {m_pReceiveBuffer.get(), m_pReceiveBuffer ? kHeaderSize : size_t{0}};
}

size_t DConmanMsg::DeclaredLength() const {
  if (!m_pReceiveBuffer) return 0;
  // The field is read without validation; a fresh buffer that received nothing is all zeros and
  // gives 4.
  return LoadU16(ReceivedHeader(), kLengthAt) + kHeaderSize;
}

uint16_t DConmanMsg::MessageTag() const {
  if (m_pReceiveBuffer) return LoadU16(ReceivedHeader(), 0);
  if (m_pTransmitBuffer) return LoadU16({m_pTransmitBuffer.get(), kHeaderSize}, 0);
  return 0;
}

std::span<const uint8_t> DConmanMsg::Bytes() const {
  if (m_pReceiveBuffer) return {m_pReceiveBuffer.get(), m_readableLength};
  return {m_pTransmitBuffer.get(), m_pTransmitBuffer ? m_insertionPoint : size_t{0}};
}

template <class Decode>
bool DConmanMsg::ReadWith(bool first, uint16_t tag, Decode decode) {
  if (m_messageStatus != kMsgOk) return false;
  if (!m_pReceiveBuffer && !m_pTransmitBuffer) return Fail(kMsgMisuse);
  const std::span<const uint8_t> message = Bytes();
  // The cursor can lie past the end when a message being built was truncated after a read.
  const bool resumable = m_cursor && *m_cursor <= message.size();
  if (!first && !resumable) {
    m_cursor.reset();
    return false;
  }
  const std::optional<TlvElement> found =
      FindElement(message, first ? kHeaderSize : *m_cursor, tag);
  if (!found) {
    m_cursor.reset();
    return false;
  }
  // Neither a missing element nor a bad value touches the status, so optional elements can be
  // probed freely. After a bad value, a continued read for the same tag meets that element again.
  if (!decode(found->value)) return false;
  // The cursor is shared by all tags: a continued read for another tag starts here too and misses
  // elements that came earlier.
  m_cursor = found->end;
  return true;
}

bool DConmanMsg::GetBytes(bool first, uint16_t tag, std::span<uint8_t> out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    if (value.size() != out.size()) return false;
    std::copy(value.begin(), value.end(), out.begin());
    return true;
  });
}

bool DConmanMsg::GetU16(bool first, uint16_t tag, uint16_t* out) {
  // Decoding into a local array leaves *out unchanged when the read fails.
  std::array<uint8_t, 2> bytes{};
  if (!GetBytes(first, tag, bytes)) return false;
  *out = LoadU16(bytes, 0);
  return true;
}

bool DConmanMsg::GetU32(bool first, uint16_t tag, uint32_t* out) {
  std::array<uint8_t, 4> bytes{};
  if (!GetBytes(first, tag, bytes)) return false;
  *out = messaging::LoadU32(bytes, 0);
  return true;
}

bool DConmanMsg::GetString(bool first, uint16_t tag, size_t maxBytes, std::string* out) {
  return ReadWith(first, tag, [maxBytes, out](std::span<const uint8_t> value) {
    return platform::ReadUtf16Le(value, maxBytes, out);
  });
}

bool DConmanMsg::GetClid(bool first, uint16_t tag, DClid* out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    return messaging::ReadClid(value, out);
  });
}

bool DConmanMsg::GetClids(bool first, uint16_t tag, DClidList* out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    return messaging::ReadClids(value, out);
  });
}

bool DConmanMsg::GetCloudId(bool first, uint16_t tag, DCloudId* out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    return messaging::ReadCloudId(value, out);
  });
}

bool DConmanMsg::GetAddress(bool first, uint16_t tag, DNetAddr* out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    return messaging::ReadAddress(value, out);
  });
}

bool DConmanMsg::GetFacts(bool first, uint16_t tag, DNodeFacts* out) {
  return ReadWith(first, tag, [out](std::span<const uint8_t> value) {
    return messaging::ReadFacts(value, out);
  });
}

// ---- Reply sizing ----

uint16_t ReplyBufferSize(uint32_t requested) {
  // Raising the request to the minimum also keeps n - 1 below from wrapping when 0 was asked for.
  const uint32_t n = std::max(requested, kMinReplyBuffer);
  if (n > kLargestRoundedReply) return 0xFFFF;
  // For 1000: 999 % 64 is 39, and 1000 - 39 + 63 is 1024. An exact multiple stays put: 1024 - 63 +
  // 63 is 1024.
  return static_cast<uint16_t>(n - ((n - 1) % kReplyBufferGrain) + (kReplyBufferGrain - 1));
}

uint16_t ReplyBufferSize(DConmanMsg* request) {
  uint16_t requested = 0;
  // A missing or wrongly sized element counts as no request, giving 1024. The search starts from
  // the first element and moves or clears the request's cursor, so it disturbs a continued read in
  // progress.
  if (!request->GetU16(true, ELEM_BUFFER_SIZE, &requested)) requested = kDefaultReplyBufferSize;
  return ReplyBufferSize(requested);
}
