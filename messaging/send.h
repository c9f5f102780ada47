// SendMessage: the service's one way to send a datagram (replies, notices, pick-node messages).
// Every send leaves from the service socket, which the receive thread opens and lends here, so
// that peers see one source address for the node.
// Safe for concurrent use: each call sends one whole datagram; the failure series is kept in
// atomics.
#pragma once

#include <cstdint>

#include "node/netaddr.h"
#include "service/status.h"
#include "wire/protocol.h"

// Finishes `message` and sends it to `destination`. Returns success, the message's status when it
// cannot be finished, WSAENOTSOCK when no service socket is lent, or the socket error of the
// failed send (reported with CMEV_XMTERR once per series of equal failures).
ClStatus SendMessage(DConmanMsg& message, const DNetAddr& destination);

// SendMessage for the answer to a request, whose status nobody needs: the requester sends its
// request again until an answer comes, and a failed send has been reported already.
void SendReply(DConmanMsg& reply, const DNetAddr& requester);

// The receive thread lends its service socket from when it opens it until it is destroyed;
// -1 takes it back.
void SetServiceSocket(int fd);
