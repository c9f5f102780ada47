// The fault-insertion hooks of the messaging code: the process-wide table of the test library's
// entry points, and the decisions made through it at the five hook points (drop, repeat or delay
// a message; discard one that a cut wire keeps from this node). Without a library every entry is
// empty and each hook point costs one null test.
// Safe for concurrent use: the entries are atomics, filled and emptied only while the library is
// loaded and unloaded; the hooks only read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "client/exchange_hooks.h"
#include "node/clid.h"
#include "wire/fault_abi.h"
#include "wire/protocol.h"

class DFaultHooks final : public DExchangeHooks {
 public:
  struct EntryPoints {
    InsertFaultFn insertFault = nullptr;
    GetFaultArgFn getFaultArg = nullptr;
    SetFaultArgFn setFaultArg = nullptr;
    FaultEnabledFn faultEnabled = nullptr;
    FaultInsertedFn faultInserted = nullptr;
  };

  void Fill(const EntryPoints& entries);
  void Clear() { Fill(EntryPoints{}); }

  // A missing entry answers "no".
  bool FaultEnabled(uint32_t code) const;
  bool InsertFault(uint32_t code) const;
  // Nothing when the library has no GetFaultArg.
  std::optional<int32_t> GetFaultArg(uint32_t code, uint32_t index) const;
  void FaultInserted(uint32_t code) const;

  // The client engine's hook points: "CLIENT XMIT", and "CLIENT RECV" then the cut wire.
  FaultPlan ClientTransmitPlan(DConmanMsg& request) const override;
  ReceiveFault ClientReceiveFault(DConmanMsg& reply, DClid local) const override;

 private:
  std::atomic<InsertFaultFn> m_insertFault{nullptr};
  std::atomic<GetFaultArgFn> m_getFaultArg{nullptr};
  std::atomic<SetFaultArgFn> m_setFaultArg{nullptr};  // kept, never called
  std::atomic<FaultEnabledFn> m_faultEnabled{nullptr};
  std::atomic<FaultInsertedFn> m_faultInserted{nullptr};
};

// The table of the loaded test library; empty without one.
extern DFaultHooks g_faultHooks;

// The class of a message tag that a service hook's class mask selects: 0x02 client requests,
// 0x04 directory notices, 0x08 the update protocol, 0x10 pick node, 0x80 anything else.
uint32_t MessageClass(uint16_t tag);

// A service hook for `code`, consulted only when FaultEnabled(code): true with the plan when the
// message's class is in the code's class mask and the library inserts a fault now.
bool ServiceHook(const DFaultHooks& hooks, uint32_t code, const char* label, DConmanMsg& message,
                 FaultPlan* plan);
// A client hook, consulted only when InsertFault(code) was true: the code's count and delay
// (-1 each without GetFaultArg).
void ClientHook(const DFaultHooks& hooks, uint32_t code, const char* label, DConmanMsg& message,
                FaultPlan* plan);
// True when a cut wire separates the message's sender from `local`. A message without a sender
// comes from no member and passes; a null `local` (a node without an identifier) is never cut.
bool CutWire(DConmanMsg& message, DClid local, const DFaultHooks& hooks);

// ---- The hook points ----

// The service's receive hooks ("MAIN RECV", then the cut wire).
ReceiveFault ServiceReceiveFault(const DFaultHooks& hooks, DConmanMsg& message, DClid local);

// How a send path transmits a message: once at once, unless the hook fired ("MAIN XMIT" for the
// service, "CLIENT XMIT" for the client engine). Counts and delays below 0 count as 0.
FaultPlan ServiceTransmitPlan(const DFaultHooks& hooks, DConmanMsg& message);
