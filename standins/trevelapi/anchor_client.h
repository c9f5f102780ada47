// How the product API object reaches the cloud's anchors: a client engine that speaks for no
// node of its own, sends from this node's configured interface to its configured group, and
// reports the protocol's statuses as result codes.
// Safe for concurrent use (each call makes a client of its own).
#pragma once

#include "client/cmclient.h"
#include "platform/com/hresult.h"
#include "service/status_type.h"

namespace trevelapi {

// A client for read-only questions to the anchors ("LocalAddress", "MulticastAddress").
DConmanClient MakeAnchorClient();

// A protocol status as a result code: the system's own codes already have the failure shape;
// socket errors are Win32 numbers.
com::HRESULT HresultFromStatus(ClStatus status);

}  // namespace trevelapi
