// libFuzzer target for the reading side of the datagram format: validation, every getter on
// every tag, the truncated-datagram path and the printed form, on buffers sized exactly to the
// input so that the sanitizers see any read past it. A broken invariant traps (a finding).
// Built by scripts/fuzz; thread-compatible (libFuzzer calls it from one thread).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/wire/read_all.h"
#include "wire/msg_text.h"
#include "wire/protocol.h"
#include "wire/tlv.h"

namespace {

void Require(bool invariant) {
  if (!invariant) __builtin_trap();
}

DConmanMsg Hold(std::span<const uint8_t> bytes, size_t capacity) {
  DConmanMsg msg = DConmanMsg::Receive(static_cast<uint16_t>(std::max<size_t>(capacity, 4)));
  std::copy_n(bytes.begin(), std::min(bytes.size(), capacity), msg.ReceiveBuffer().begin());
  return msg;
}

// A valid datagram rebuilt element by element comes out byte for byte the same.
void RequireSameWhenRebuilt(const DConmanMsg& read) {
  const std::span<const uint8_t> bytes = read.Bytes();
  DConmanMsg built = DConmanMsg::Transmit(0xFFFF, read.MessageTag(), DClid::Null(), 0);
  built.TruncateAt(ELEM_VERSION);
  for (std::optional<messaging::TlvElement> e = messaging::ElementAt(bytes, kHeaderSize); e;
       e = messaging::ElementAt(bytes, e->end)) {
    Require(built.AppendBytes(e->tag, e->value));
  }
  const std::span<const uint8_t> again = built.Finish();
  Require(std::ranges::equal(again, bytes) && built.ValidateTransmittedMessage());
}

void ReadWhole(std::span<const uint8_t> datagram) {
  DConmanMsg msg = Hold(datagram, datagram.size());
  if (!msg.ValidateReceivedMessage(datagram.size())) {
    Require(msg.Status() == kMsgBadLength || msg.Status() == kMsgBadFormat);
    Require(testmsg::ReadEverything(&msg) == msg.MessageTag() + msg.DeclaredLength() + 1024);
    return;
  }
  Require(msg.Bytes().size() == datagram.size());
  testmsg::ReadEverything(&msg);
  Require(msg.Status() == kMsgOk);
  RequireSameWhenRebuilt(msg);
}

// The datagram received into a buffer of half its size, as a receive that was cut.
void ReadCut(std::span<const uint8_t> datagram) {
  if (datagram.size() < 8) return;
  const size_t capacity = datagram.size() / 2;
  DConmanMsg msg = Hold(datagram, capacity);
  Require(!msg.ValidateReceivedMessage(datagram.size()) && msg.Status() == kMsgBadLength);
  msg.ResetStatus();
  if (msg.ValidateTruncatedMessage()) {
    Require(msg.Bytes().size() <= capacity);
    testmsg::ReadEverything(&msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return -1;  // no datagram is longer: keep such inputs out of the corpus
  const std::span<const uint8_t> datagram(data, size);
  ReadWhole(datagram);
  ReadCut(datagram);
  Require(!messaging::MessageText(datagram).empty());
  return 0;
}
