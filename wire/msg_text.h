// The printed form of a configuration-manager datagram, for people reading traces: the message
// tag's name, then one line per element with the element tag's name and its decoded value. A
// damaged datagram, and any value that does not decode, is shown in hex with the reason.
// Thread-compatible: callers synchronise (pure functions).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace messaging {

// "CMMSG_JOIN" for a request, "CMMSG_JOIN reply" for its reply, "tag 0x1234" for anything else.
std::string MessageTagText(uint16_t tag);

// "ELEM_NODE_NAME", or "element 0x0063" for a tag the protocol does not use.
std::string ElementTagText(uint16_t tag);

// Lines joined by '\n', without a final one.
std::string MessageText(std::span<const uint8_t> datagram);

}  // namespace messaging
