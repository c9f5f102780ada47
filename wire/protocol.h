// DConmanMsg: one configuration-manager message being built in place or read from a received
// datagram. A failure sets a sticky status (see messaging/tags.h) after which every append,
// replacement and read does nothing and fails, so a builder checks once, at Finish.
// Thread-compatible: one thread at a time; ownership passes with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"
#include "service/status_type.h"
#include "wire/tags.h"

class DConmanMsg final {
 public:
  // A message being built: the header and the standard leading elements (ELEM_VERSION,
  // ELEM_SENDER, and ELEM_SEQUENCE unless `sequence` is 0). On allocation failure the status is
  // kMsgOutOfMemory and the capacity 0.
  // REQUIRES: capacity >= 4.
  static DConmanMsg Transmit(uint16_t capacity, uint16_t tag, DClid sender, uint32_t sequence);
  // An empty buffer for one datagram.
  // REQUIRES: capacity >= 4.
  static DConmanMsg Receive(uint16_t capacity);

  DConmanMsg(DConmanMsg&&) noexcept = default;
  DConmanMsg& operator=(DConmanMsg&&) noexcept = default;
  DConmanMsg(const DConmanMsg&) = delete;
  DConmanMsg& operator=(const DConmanMsg&) = delete;

  ClStatus Status() const { return m_messageStatus; }
  // kMsgOk when a buffer exists, else kMsgOutOfMemory; a receive message forgets its datagram.
  void ResetStatus();
  // Of whichever buffer the message has; 0 without one.
  uint16_t Capacity() const;

  // ---- Building ----
  // The bytes written so far plus `elementSize` fit the capacity.
  // REQUIRES: elementSize >= 4.
  bool HasRoom(size_t elementSize) const;
  bool AppendBytes(uint16_t tag, std::span<const uint8_t> value);
  bool AppendU16(uint16_t tag, uint16_t value);
  bool AppendU32(uint16_t tag, uint32_t value);
  // `text` is UTF-8; ill-formed text sets kMsgBadText.
  bool AppendString(uint16_t tag, std::string_view text);
  bool AppendClid(uint16_t tag, DClid clid);
  bool AppendClids(uint16_t tag, const DClidList& list);
  bool AppendCloudId(uint16_t tag, DCloudId id);
  // An address longer than 14 bytes sets kMsgBadValue.
  bool AppendAddress(uint16_t tag, const DNetAddr& address);
  bool AppendFacts(uint16_t tag, const DNodeFacts& facts);

  // Overwrites the value of the first element with `tag` in place when it has the same length,
  // appends the element when there is none; another length is misuse.
  bool SetElement(uint16_t tag, std::span<const uint8_t> value);
  bool SetU16(uint16_t tag, uint16_t value);
  bool SetU32(uint16_t tag, uint32_t value);
  // Drops the first element with `tag` and everything after it, when there is one.
  void TruncateAt(uint16_t tag);

  // Writes the length field and returns the datagram to send; empty when the status is not 0.
  std::span<const uint8_t> Finish();
  // The built message is well formed; else status kMsgBadLength or kMsgBadFormat.
  [[nodiscard]] bool ValidateTransmittedMessage();

  // ---- Reading ----
  // Where a datagram is received; empty for a message being built.
  std::span<uint8_t> ReceiveBuffer();
  // The received datagram of `length` bytes is well formed: its length is at least 4, fits the
  // buffer and matches the length field (else kMsgBadLength), and its elements exactly fill it
  // (else kMsgBadFormat). Readers see the message only after it passed.
  [[nodiscard]] bool ValidateReceivedMessage(size_t length);
  // For a datagram cut at the buffer's capacity: makes the whole elements of the part received
  // readable. False (status kMsgBadLength) when the length field does not exceed what the buffer
  // holds, since the datagram was then not cut.
  [[nodiscard]] bool ValidateTruncatedMessage();
  // The received header's length field plus 4: the datagram's full size, even when it was cut;
  // 0 for a message being built.
  size_t DeclaredLength() const;
  // The first two bytes of the receive buffer, else of the transmit buffer, else 0.
  uint16_t MessageTag() const;
  // The validated datagram, or the message built so far.
  std::span<const uint8_t> Bytes() const;

  // Readers: `first` searches from the first element, otherwise after the element last read.
  // Not found: false, and continued reads fail until a search from the first. Found but the
  // value is not valid for the type: false, with the cursor left where it was. A read whose
  // result is not looked at would take whatever *out held for the datagram's value.
  [[nodiscard]] bool GetBytes(bool first, uint16_t tag, std::span<uint8_t> out);
  [[nodiscard]] bool GetU16(bool first, uint16_t tag, uint16_t* out);
  [[nodiscard]] bool GetU32(bool first, uint16_t tag, uint32_t* out);
  // At most `maxBytes` bytes of UTF-8, never cut inside a character.
  [[nodiscard]] bool GetString(bool first, uint16_t tag, size_t maxBytes, std::string* out);
  [[nodiscard]] bool GetClid(bool first, uint16_t tag, DClid* out);
  // Appends every identifier of the value to *out.
  [[nodiscard]] bool GetClids(bool first, uint16_t tag, DClidList* out);
  [[nodiscard]] bool GetCloudId(bool first, uint16_t tag, DCloudId* out);
  [[nodiscard]] bool GetAddress(bool first, uint16_t tag, DNetAddr* out);
  // Replaces every field of *out on success.
  [[nodiscard]] bool GetFacts(bool first, uint16_t tag, DNodeFacts* out);

 private:
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  using Buffer = std::unique_ptr<uint8_t[], FreeBytes>;

  DConmanMsg() = default;
  static Buffer Allocate(uint16_t capacity);

  // Sets the status when it is 0; returns false for the caller to pass on.
  bool Fail(ClStatus status);
  bool CanBuild();
  // Reserves a `valueSize` element with `tag` at the insertion point and hands `write` its value;
  // overflow when it does not fit.
  template <class Write>
  bool AppendWith(uint16_t tag, size_t valueSize, Write write);
  template <class Decode>
  bool ReadWith(bool first, uint16_t tag, Decode decode);
  std::span<uint8_t> Written();
  std::span<const uint8_t> ReceivedHeader() const;

  ClStatus m_messageStatus = kMsgOutOfMemory;
  Buffer m_pTransmitBuffer;
  uint16_t m_transmitLength = 0;    // capacity
  size_t m_insertionPoint = 0;      // bytes written
  Buffer m_pReceiveBuffer;
  uint16_t m_receiveCapacity = 0;
  size_t m_readableLength = 0;      // 0 until a validation passes
  std::optional<size_t> m_cursor;   // where a continued search starts
};

// The capacity of a reply to a request that gave `requested` in ELEM_BUFFER_SIZE (1000 when it
// gave none): at least 1000, rounded up to a multiple of 64, or 0xFFFF from 65473 up.
uint16_t ReplyBufferSize(uint32_t requested);
// Reads the request's ELEM_BUFFER_SIZE and sizes its reply.
uint16_t ReplyBufferSize(DConmanMsg* request);
