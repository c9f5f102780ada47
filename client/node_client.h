// The client engine as this node's own code uses it: it speaks for g_localFacts.Clid() in the
// cloud g_cloudId, and its multicasts leave from the node's configured interface, the one its
// service sockets are bound to, so that a node placed on one interface of a host never reaches
// into the host's other networks.
// Safe for concurrent use (it reads the registry only; the caller's client is its own).
#pragma once

#include "client/cmclient.h"

// With a configured "LocalAddress", multicasts leave from that address only; without one, from
// every address of the host.
void ConfineToNodeInterface(DConmanClient* client);
