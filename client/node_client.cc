/*
 * Hands a configured local address to the client; without one, leaves the client untouched.
 */
#include "client/node_client.h"

#include "service/params.h"

void ConfineToNodeInterface(DConmanClient* client) {
  const LocalSetting local = ReadConfiguredLocalAddress();
  if (local.addr) client->SetMulticastInterfaces({DNetAddr(*local.addr)});
}
