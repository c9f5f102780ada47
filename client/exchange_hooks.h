// DExchangeHooks: where a test library may meddle with a client engine's exchanges: how often and
// how late a request is transmitted, and whether a reply is taken. The service's fault-insertion
// hooks implement it and install themselves for the process while the service runs; a client
// without hooks sends each request once and takes every reply.
// Implementations are safe for concurrent use; the process-wide pointer is an atomic.
#pragma once

#include <cstdint>

#include "node/clid.h"

class DConmanMsg;

// What a fired hook asks for: how many copies to send (receive hooks: 0 drops the message) and
// the pause in milliseconds before each copy or before the message is processed.
struct FaultPlan {
  int32_t count = 1;
  int32_t delayMs = 0;
};

// What a receive path does with a message that passed its own checks.
struct ReceiveFault {
  bool discard = false;
  uint32_t delayMs = 0;  // to wait before the message is taken
};

class DExchangeHooks {
 public:
  virtual ~DExchangeHooks() = default;

  // How `request` is transmitted: once at once unless a hook fired.
  virtual FaultPlan ClientTransmitPlan(DConmanMsg& request) const = 0;
  // Whether `reply` reaches a client speaking for `local`, and after what pause.
  virtual ReceiveFault ClientReceiveFault(DConmanMsg& reply, DClid local) const = 0;
};

// The hooks a client engine takes when its maker names none; null when nothing is installed.
// The object installed must outlive every client made while it is installed.
void InstallExchangeHooks(const DExchangeHooks* hooks);
const DExchangeHooks* InstalledExchangeHooks();
