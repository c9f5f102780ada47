// The decisions of the fault hooks through a hook table of scripted entry points: the message
// classes, the class mask of the service hooks, what a missing entry point means, the partition
// masks of the cut wire, and an empty table that changes nothing.
#include "messaging/fault_hooks.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "tests/messaging/loopback_peer.h"
#include "wire/tags.h"

namespace testmsg {
namespace {

// The scripted library: the arguments of every code, whether InsertFault fires, and what the
// service told it.
struct Script {
  // A code with an entry here counts as enabled, even when all four of its values are zero;
  // erasing the entry disarms it.
  std::map<uint32_t, std::array<int32_t, 4>> args;
  bool insert = true;
  int insertCalls = 0;
  int insertedCalls = 0;
};
Script s_script;

// Counts the call before it decides, so a test can tell "asked and refused" from "never asked".
extern "C" int32_t ScriptedInsert(uint32_t) {
  ++s_script.insertCalls;
  return s_script.insert ? 1 : 0;
}
// An unknown code or an index above 3 reads as 0 and never goes past the end of the array.
extern "C" int32_t ScriptedGetArg(uint32_t code, uint32_t index) {
  const auto found = s_script.args.find(code);
  return found == s_script.args.end() || index > 3 ? 0 : found->second[index];
}
extern "C" int32_t ScriptedEnabled(uint32_t code) { return s_script.args.count(code) ? 1 : 0; }
extern "C" void ScriptedInserted(uint32_t) { ++s_script.insertedCalls; }

// The entry points are plain C functions without a context pointer, so the script they read is one
// static object. It is reset before each test, and the tests steer the hooks by editing it between
// calls.
class FaultHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_script = Script{};
    // The third entry point stays null in this fixture; the hooks tested here get by without it.
    m_hooks.Fill({ScriptedInsert, ScriptedGetArg, nullptr, ScriptedEnabled, ScriptedInserted});
  }

  // Partition masks from member lists, as the four CUT_WIRE arguments.
  static void Cut(uint64_t a, uint64_t b) {
    // Each 64-bit mask travels as two 32-bit arguments, low half first: member 40 of A becomes bit
    // 8 of the second argument, and member 63 of B becomes the sign bit of the fourth.
    s_script.args[FAULT_CUT_WIRE] = {static_cast<int32_t>(a), static_cast<int32_t>(a >> 32),
                                     static_cast<int32_t>(b), static_cast<int32_t>(b >> 32)};
  }

  static DConmanMsg From(int member, uint16_t tag = CMMSG_NODE_ADDED) {
    DConmanMsg message = TestMessage(tag, 0, DClid::FromValue(static_cast<uint32_t>(member)), "Sales");
    message.Finish();
    return message;
  }

  DFaultHooks m_hooks;
};

// Member n is bit n, so {2, 3} gives 0xC. The one being shifted must be 64 bits wide for members
// above 31, and members must stay within 0 to 63 because a wider shift is undefined.
constexpr uint64_t Members(std::initializer_list<int> members) {
  uint64_t mask = 0;
  for (const int m : members) mask |= uint64_t{1} << m;
  return mask;
}

TEST(MessageClassTest, TagRangesGiveTheirClasses) {
  // The pairs probe both ends of each range, so a limit that is off by one shows up: 0x402F is
  // still 0x80 while 0x4030 is already 0x02. Tags past 0x407F fall back to 0x80.
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0x4000, 0x80}, {0x402F, 0x80}, {0x4030, 0x02}, {0x404F, 0x02}, {0x4050, 0x04},
      {0x405F, 0x04}, {0x4060, 0x08}, {0x406F, 0x08}, {0x4070, 0x10}, {0x407F, 0x10},
      {0x4080, 0x80}, {0xFFFF, 0x80}};
  for (const auto& [tag, cls] : cases) EXPECT_EQ(MessageClass(tag), cls) << std::hex << tag;
}

TEST_F(FaultHooksTest, TheServiceHookFiresOnlyForClassesInItsMask) {
  // The arguments are count, delay in milliseconds and class mask. Mask 0x04 takes in the notice
  // but not the reply.
  s_script.args[FAULT_MAIN_XMIT] = {3, 25, 0x04, 0};
  DConmanMsg notice = From(2, CMMSG_NODE_CHANGED);
  DConmanMsg reply = From(2, CMMSG_FIND_ANCHOR + 1);
  FaultPlan plan;
  EXPECT_FALSE(ServiceHook(m_hooks, FAULT_MAIN_XMIT, "MAIN XMIT", reply, &plan));
  EXPECT_EQ(s_script.insertCalls, 0) << "the mask is checked before the library is asked";
  ASSERT_TRUE(ServiceHook(m_hooks, FAULT_MAIN_XMIT, "MAIN XMIT", notice, &plan));
  EXPECT_EQ(plan.count, 3);
  EXPECT_EQ(plan.delayMs, 25);
  // The class still matches; now it is the library's refusal alone that keeps the hook from
  // firing.
  s_script.insert = false;
  EXPECT_FALSE(ServiceHook(m_hooks, FAULT_MAIN_XMIT, "MAIN XMIT", notice, &plan));
}

TEST_F(FaultHooksTest, TransmitPlansCountAndDelayCopiesAndNeverGoBelowZero) {
  DConmanMsg notice = From(2);
  // Negative arguments must not reach a send loop or a sleep: -4 copies and -1 ms both become 0.
  // Mask 0xFF takes in every class, so the mask cannot be what gives the zeros.
  s_script.args[FAULT_MAIN_XMIT] = {-4, -1, 0xFF, 0};
  const FaultPlan clamped = ServiceTransmitPlan(m_hooks, notice);
  EXPECT_EQ(clamped.count, 0);
  EXPECT_EQ(clamped.delayMs, 0);
  // A mask of 0 would match no class in a service hook, so getting 2 copies here proves that the
  // client side ignores the third argument.
  s_script.args[FAULT_CLIENT_XMIT] = {2, 10, 0, 0};
  const FaultPlan client = m_hooks.ClientTransmitPlan(notice);
  EXPECT_EQ(client.count, 2) << "the client hooks know no class mask";
  EXPECT_EQ(client.delayMs, 10);
}

TEST_F(FaultHooksTest, AClientHookWithoutGetFaultArgGivesMinusOne) {
  // Leaves out the second entry point, the one that reads the arguments, while InsertFault still
  // says yes.
  m_hooks.Fill({ScriptedInsert, nullptr, nullptr, ScriptedEnabled, ScriptedInserted});
  DConmanMsg reply = From(2);
  FaultPlan plan;
  ClientHook(m_hooks, FAULT_CLIENT_RECV, "CLIENT RECV", reply, &plan);
  EXPECT_EQ(plan.count, -1);
  EXPECT_EQ(plan.delayMs, -1);
  EXPECT_FALSE(m_hooks.ClientReceiveFault(reply, DClid::FromValue(1)).discard)
      << "a count of -1 keeps the reply";
  // With a readable mask, this arming would discard every message, as count 0 does in the next
  // test. Without GetFaultArg there is no mask to match, so the message is kept.
  s_script.args[FAULT_MAIN_RECV] = {0, 0, 0xFF, 0};
  EXPECT_FALSE(ServiceReceiveFault(m_hooks, reply, DClid::FromValue(1)).discard)
      << "a service hook without GetFaultArg never fires";
}

TEST_F(FaultHooksTest, ReceiveHooksDropOnCountZeroAndDelayOtherwise) {
  DConmanMsg request = From(2, CMMSG_LIST_NAMES);
  s_script.args[FAULT_MAIN_RECV] = {0, 0, 0x02, 0};
  EXPECT_TRUE(ServiceReceiveFault(m_hooks, request, DClid::FromValue(1)).discard);
  // Any count other than the dropping 0 leaves the message alive, and the second argument then
  // becomes its delay.
  s_script.args[FAULT_MAIN_RECV] = {1, 40, 0x02, 0};
  const ReceiveFault delayed = ServiceReceiveFault(m_hooks, request, DClid::FromValue(1));
  EXPECT_FALSE(delayed.discard);
  EXPECT_EQ(delayed.delayMs, 40u);
}

TEST_F(FaultHooksTest, ACutWireSeparatesTheSides) {
  struct Case {
    const char* what;
    uint64_t a, b;
    int local, sender;
    bool discarded;
  };
  const uint64_t a01 = Members({0, 1}), b23 = Members({2, 3});
  // A message passes when receiver and sender are both in A or both in B. With A empty nothing
  // passes, not even between members 2 and 3, who share B. The rows with members 40 and 63 fail if
  // either upper half is lost on the way through the arguments.
  const Case cases[] = {
      {"A member hears its own side", a01, b23, 0, 1, false},
      {"A member does not hear the other side", a01, b23, 0, 2, true},
      {"B member hears B", a01, b23, 3, 2, false},
      {"B member does not hear A", a01, b23, 2, 0, true},
      {"a member on no side hears nobody", a01, b23, 5, 1, true},
      {"a member on no side does not hear the others either", a01, b23, 5, 6, true},
      {"an empty A cuts every message", 0, b23, 2, 3, true},
      {"the high half of A counts", Members({0, 40}), b23, 0, 40, false},
      {"a member of A above 31 hears A", Members({0, 40}), b23, 40, 0, false},
      {"the high half of B counts", a01, Members({2, 63}), 63, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cut(c.a, c.b);
    // The script is reset once per test, not per row, so the count has to start again here.
    s_script.insertedCalls = 0;
    DConmanMsg message = From(c.sender);
    EXPECT_EQ(CutWire(message, DClid::FromValue(static_cast<uint32_t>(c.local)), m_hooks),
              c.discarded);
    EXPECT_EQ(s_script.insertedCalls, c.discarded ? 1 : 0) << "the library hears of each discard";
  }
}

TEST_F(FaultHooksTest, MessagesFromNoMemberAndNodesWithoutAnIdentifierAreNeverCut) {
  // Empty masks cut everything between two identified members, which the last expectation
  // confirms. The first two messages therefore survive only because the sender or the local
  // identifier is null.
  Cut(0, 0);
  DConmanMsg anonymous = TestMessage(CMMSG_FIND_ANCHOR, 0, DClid::Null(), "Sales");
  anonymous.Finish();
  EXPECT_FALSE(CutWire(anonymous, DClid::FromValue(1), m_hooks));
  DConmanMsg member = From(2);
  EXPECT_FALSE(CutWire(member, DClid::Null(), m_hooks));
  EXPECT_TRUE(CutWire(member, DClid::FromValue(1), m_hooks));
}

TEST_F(FaultHooksTest, AnEmptyTableChangesNothing) {
  DFaultHooks empty;
  DConmanMsg message = From(2);
  // The neutral plan is one copy without delay, so a sender can follow the plan unconditionally
  // whether or not a library is loaded.
  const FaultPlan service = ServiceTransmitPlan(empty, message);
  const FaultPlan client = empty.ClientTransmitPlan(message);
  EXPECT_EQ(service.count, 1);
  EXPECT_EQ(service.delayMs, 0);
  EXPECT_EQ(client.count, 1);
  EXPECT_FALSE(ServiceReceiveFault(empty, message, DClid::FromValue(1)).discard);
  EXPECT_FALSE(empty.ClientReceiveFault(message, DClid::FromValue(1)).discard);
  EXPECT_FALSE(CutWire(message, DClid::FromValue(1), empty));
  m_hooks.Clear();
  EXPECT_FALSE(m_hooks.FaultEnabled(FAULT_CUT_WIRE));
}

}  // namespace
}  // namespace testmsg
