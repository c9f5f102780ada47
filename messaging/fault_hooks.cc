/*
 * Decides whether a message being sent or received is dropped, repeated, delayed or cut off, by
 * asking a test library through a table of function pointers that may be empty. Service hook
 * points ask FaultEnabled first, then match the message's class against a mask before InsertFault;
 * client ones ask InsertFault alone. Both then read count and delay through ClientHook, and
 * ReceiveHooks or Transmission turns these into the caller's answer. The receive side also applies
 * the cut wire, whether or not its own fault fired.
 */
#include "messaging/fault_hooks.h"

#include <algorithm>

#include "platform/assert.h"
#include "service/trace.h"

DFaultHooks g_faultHooks;

namespace {

// Each class is a bit of its own, so one mask can select several: 0x06 takes client requests and
// notices.
constexpr uint32_t kClassOther = 0x80;
constexpr uint32_t kClassClientRequest = 0x02;
constexpr uint32_t kClassNotice = 0x04;
constexpr uint32_t kClassUpdate = 0x08;
constexpr uint32_t kClassPick = 0x10;

// Partition mask A (arguments 0 and 1) or B (arguments 2 and 3): the low half is taken unsigned.
uint64_t PartitionMask(const DFaultHooks& hooks, uint32_t lowIndex) {
  const uint32_t low = static_cast<uint32_t>(hooks.GetFaultArg(FAULT_CUT_WIRE, lowIndex).value_or(0));
  const uint32_t high =
      static_cast<uint32_t>(hooks.GetFaultArg(FAULT_CUT_WIRE, lowIndex + 1).value_or(0));
  // Arguments -1 (low) and 1 (high) give 0x1FFFFFFFF; a sign-extended low half would set all the
  // upper bits.
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool HasMember(uint64_t mask, int member) {
  // The range is tested before the shift, since shifting by a negative count is undefined.
  return member >= 0 && member < DClid::GROUP_SIZE && ((mask >> member) & 1) != 0;
}

// The members this node hears: A when it is in A or A is empty, else B when it is in B, else
// nobody.
uint64_t LocalSide(const DFaultHooks& hooks, int member) {
  const uint64_t a = PartitionMask(hooks, 0);
  // With A = 0x6 and B = 0x18, member 1 gets A, member 3 gets B and member 5 gets 0. An empty A
  // returns 0 without a look at B.
  if (a == 0 || HasMember(a, member)) return a;
  const uint64_t b = PartitionMask(hooks, 2);
  return HasMember(b, member) ? b : 0;
}

void TraceInsertion(const char* label, uint16_t tag, const FaultPlan& plan) {
  Trace("Inserting %s fault, message tag %04x, count %d, delay %d", label, tag, plan.count,
        plan.delayMs);
}

ReceiveFault ReceiveHooks(const DFaultHooks& hooks, bool fired, const FaultPlan& plan,
                          DConmanMsg& message, DClid local) {
  ReceiveFault fault;
  if (fired) {
    // Only a count of exactly 0 drops the message; -1 lets it through. The return comes before the
    // cut wire, which then reports no insertion.
    if (plan.count == 0) return ReceiveFault{true, 0};
    // A delay of -1 must become 0 before the cast, or it would turn into a wait of some 49 days.
    fault.delayMs = static_cast<uint32_t>(std::max(plan.delayMs, 0));
  }
  if (hooks.FaultEnabled(FAULT_CUT_WIRE) && CutWire(message, local, hooks)) fault.discard = true;
  return fault;
}

FaultPlan Transmission(bool fired, const FaultPlan& plan) {
  if (!fired) return FaultPlan{};
  // Here a count of -1 becomes 0, unlike in ReceiveHooks, which compares the raw count.
  return FaultPlan{std::max(plan.count, 0), std::max(plan.delayMs, 0)};
}

}  // namespace

// The five stores are not one step, so a hook running meanwhile can see a mix; each method
// therefore tests its own entry.
void DFaultHooks::Fill(const EntryPoints& entries) {
  m_insertFault.store(entries.insertFault);
  m_getFaultArg.store(entries.getFaultArg);
  m_setFaultArg.store(entries.setFaultArg);
  m_faultEnabled.store(entries.faultEnabled);
  m_faultInserted.store(entries.faultInserted);
}

bool DFaultHooks::FaultEnabled(uint32_t code) const {
  // The pointer is loaded once, so the one tested is the one called even if Clear runs in between.
  const FaultEnabledFn enabled = m_faultEnabled.load(std::memory_order_acquire);
  return enabled != nullptr && enabled(code) != 0;
}

bool DFaultHooks::InsertFault(uint32_t code) const {
  const InsertFaultFn insert = m_insertFault.load(std::memory_order_acquire);
  return insert != nullptr && insert(code) != 0;
}

std::optional<int32_t> DFaultHooks::GetFaultArg(uint32_t code, uint32_t index) const {
  const GetFaultArgFn get = m_getFaultArg.load(std::memory_order_acquire);
  if (get == nullptr) return std::nullopt;
  return get(code, index);
}

void DFaultHooks::FaultInserted(uint32_t code) const {
  if (const FaultInsertedFn inserted = m_faultInserted.load(std::memory_order_acquire)) {
    inserted(code);
  }
}

// The tests run upwards, so each needs only its upper bound: 0x4052 is past the client requests
// and below 0x4060, hence a notice, 0x04.
uint32_t MessageClass(uint16_t tag) {
  if (tag < 0x4030 || tag > 0x407F) return kClassOther;
  if (tag < 0x4050) return kClassClientRequest;
  if (tag < 0x4060) return kClassNotice;
  if (tag < 0x4070) return kClassUpdate;
  return kClassPick;
}

bool ServiceHook(const DFaultHooks& hooks, uint32_t code, const char* label, DConmanMsg& message,
                 FaultPlan* plan) {
  const std::optional<int32_t> mask = hooks.GetFaultArg(code, FAULT_ARG_CLASS_MASK);
  // Without a mask a service hook never fires, whereas a client hook goes on with -1 for count and
  // delay.
  if (!mask) return false;
  // The class is tested before InsertFault, so the library is not asked about messages the mask
  // leaves out.
  if ((static_cast<uint32_t>(*mask) & MessageClass(message.MessageTag())) == 0) return false;
  if (!hooks.InsertFault(code)) return false;
  // From here on a service hook reads its count and delay as a client hook does.
  ClientHook(hooks, code, label, message, plan);
  return true;
}

void ClientHook(const DFaultHooks& hooks, uint32_t code, const char* label, DConmanMsg& message,
                FaultPlan* plan) {
  plan->count = hooks.GetFaultArg(code, FAULT_ARG_COUNT).value_or(-1);
  plan->delayMs = hooks.GetFaultArg(code, FAULT_ARG_DELAY).value_or(-1);
  TraceInsertion(label, message.MessageTag(), *plan);
}

bool CutWire(DConmanMsg& message, DClid local, const DFaultHooks& hooks) {
  // Only the presence of GetFaultArg matters here; an argument of 0 goes on to the masks.
  if (local.IsNull() || !hooks.GetFaultArg(FAULT_CUT_WIRE, 0)) return false;
  const int member = local.MemberNumber(1);
  TREVEL_ASSERT_F(member >= 0 && member < DClid::GROUP_SIZE, "m < GROUP_SIZE: %d", member);
  const uint64_t side = LocalSide(hooks, member);
  DClid sender;
  if (!message.GetClid(true, ELEM_SENDER, &sender) || sender.IsNull()) return false;
  // A member number beyond the group comes from the network, not from this program: it lies on
  // no side.
  if (HasMember(side, sender.MemberNumber(1))) return false;
  hooks.FaultInserted(FAULT_CUT_WIRE);
  Trace("Inserting CutWire fault, discarding tag=%04x from CLid=%s", message.MessageTag(),
        sender.ToText(2).c_str());
  return true;
}

ReceiveFault ServiceReceiveFault(const DFaultHooks& hooks, DConmanMsg& message, DClid local) {
  FaultPlan plan;
  const bool fired = hooks.FaultEnabled(FAULT_MAIN_RECV) &&
                     ServiceHook(hooks, FAULT_MAIN_RECV, "MAIN RECV", message, &plan);
  return ReceiveHooks(hooks, fired, plan, message, local);
}

ReceiveFault DFaultHooks::ClientReceiveFault(DConmanMsg& reply, DClid local) const {
  FaultPlan plan;
  const bool fired = InsertFault(FAULT_CLIENT_RECV);
  if (fired) ClientHook(*this, FAULT_CLIENT_RECV, "CLIENT RECV", reply, &plan);
  return ReceiveHooks(*this, fired, plan, reply, local);
}

FaultPlan ServiceTransmitPlan(const DFaultHooks& hooks, DConmanMsg& message) {
  FaultPlan plan;
  const bool fired = hooks.FaultEnabled(FAULT_MAIN_XMIT) &&
                     ServiceHook(hooks, FAULT_MAIN_XMIT, "MAIN XMIT", message, &plan);
  return Transmission(fired, plan);
}

// The sending side has no cut-wire test: a message across the cut is still sent, and the receiving
// node discards it.
FaultPlan DFaultHooks::ClientTransmitPlan(DConmanMsg& request) const {
  FaultPlan plan;
  const bool fired = InsertFault(FAULT_CLIENT_XMIT);
  if (fired) ClientHook(*this, FAULT_CLIENT_XMIT, "CLIENT XMIT", request, &plan);
  return Transmission(fired, plan);
}
