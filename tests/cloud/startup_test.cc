// Start-up in this process against the test's registry, with a scripted peer on the loopback
// interface standing in for the cloud: the parameters it refuses, a cloud created when nobody
// answers and refused when somebody does, the duplicate-cloud checks, an anchor that records its
// new address, and a rejoining node that asks until the cloud answers or the service stops.
// (Joins and every exchange with a real coordinator run in the cluster tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "client/hostaddrs.h"
#include "cloud/dirent.h"
#include "cloud/startup.h"
#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "node/startup_mode.h"
#include "platform/host.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/cloud/scripted_cloud.h"
#include "tests/messaging/loopback_peer.h"
#include "tests/support/fake_device.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/tags.h"
#include "wire/vortan_wire.h"

namespace {

using testcloud::ReplyTo;
using testcloud::ScriptedCloud;
using testmsg::LoopbackAddr;

constexpr DCloudId kCloudId{0x01D24A6B00005678};
constexpr DCloudId kOtherCloudId{0x01D24A6B00009999};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    g_eventLog.SetOutput(EventLog::kOutputStore);
    ResetNodeIdentity();
    std::optional<platform::Event> stop = platform::Event::Create(platform::ResetMode::kManual);
    ASSERT_TRUE(stop);
    m_stop.emplace(std::move(*stop));
    m_events.Set();
    // The store's cached instance belongs to the last test's directory.
    ASSERT_TRUE(NodeDir().TryLock());
    ASSERT_EQ(NodeDir().ResetDirectory(false), CLSTATUS_SUCCESS);
    NodeDir().Unlock();
    ASSERT_TRUE(testcloud::KeepNodeOnLoopback());
    m_timing.answerTimeoutMs = 100;
    m_timing.transmissions = 2;
    m_timing.busyPauseMs = 10;
    m_timing.retryPeriodMs = 200;
  }

  static CLRegKey Params() { return CLRegKey("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE); }

  // "CloudName" and "StartupMode" as a setup tool writes them.
  void SetUpCloud(const std::string& cloud, uint32_t startupMode) {
    CLRegKey params = Params();
    ASSERT_TRUE(params.WriteString("CloudName", cloud.c_str()));
    ASSERT_TRUE(params.WriteDword("StartupMode", startupMode));
  }

  // What create or join left: the node's name and the cloud's identifier.
  void SetUpMembership(const std::string& nodeName, DCloudId cloudId) {
    CLRegKey params = Params();
    const auto id = cloudId.ToBytes();
    ASSERT_TRUE(params.WriteString("NodeName", nodeName.c_str()));
    ASSERT_TRUE(params.WriteBinary("CloudId", id.data(), static_cast<uint32_t>(id.size())));
  }

  // This computer's own entry as an anchor's directory holds it, with `address`.
  static DNodeFacts WriteOwnAnchorEntry(const DNetAddr& address) {
    DNodeFacts self = testsupport::TestNode(platform::ComputerName(), 0, true);
    self.SetNetAddr(address);
    EXPECT_EQ(WriteEntry(self, true), CLSTATUS_SUCCESS);
    return self;
  }

  bool RunStartup() { return Startup(*m_stop, &m_result, m_timing); }

  std::optional<uint32_t> StoredMode() {
    CLRegKey params = Params();
    const CLRegValue value = params.ReadValue("StartupMode");
    if (value.type != platform::kRegDword) return std::nullopt;
    return *static_cast<const uint32_t*>(value.data);
  }

  std::vector<uint32_t> NewEventIds() const { return m_events.IdsSince(); }
  std::vector<std::string> StringsOf(uint32_t id) const {
    std::optional<testsupport::ReportedEvent> event = m_events.FirstSince(id);
    return event ? event->strings : std::vector<std::string>{"<no such event>"};
  }

  std::optional<platform::Event> m_stop;
  DStartupTiming m_timing;
  DStartupResult m_result;
  testsupport::EventMark m_events;
};

struct RefusedCase {
  const char* what;
  std::function<void(StartupTest*)> arrange;
  uint32_t event;
  std::vector<std::string> strings;  // "*" stands for the computer name
};

class RefusedParameters : public StartupTest, public ::testing::WithParamInterface<int> {
 public:
  // The helpers of the fixture, for the table's lambdas.
  using StartupTest::SetUpCloud;
  using StartupTest::SetUpMembership;
};

const std::vector<RefusedCase>& RefusedCases() {
  static const std::vector<RefusedCase> cases = {
      {"no cloud name", [](StartupTest*) {}, CMEV_BADSTART, {"Parameters", "CloudName"}},
      {"mode byte 1",
       [](StartupTest* t) { static_cast<RefusedParameters*>(t)->SetUpCloud("Refused", 1); },
       CMEV_BADSTART, {"Parameters", "StartupMode"}},
      {"rejoin without a node name",
       [](StartupTest* t) { static_cast<RefusedParameters*>(t)->SetUpCloud("Refused", kStartupRejoin | kStartupAnchor); },
       CMEV_BADSTART, {"Parameters", "NodeName"}},
      {"a renamed computer",
       [](StartupTest* t) {
         auto* f = static_cast<RefusedParameters*>(t);
         f->SetUpCloud("Refused", kStartupRejoin);
         f->SetUpMembership("OTHERHOST", kCloudId);
       },
       CMEV_NAMECHANGE, {"OTHERHOST", "*"}},
      {"a cloud identifier of 7 bytes",
       [](StartupTest* t) {
         auto* f = static_cast<RefusedParameters*>(t);
         f->SetUpCloud("Refused", kStartupRejoin);
         f->SetUpMembership(platform::ComputerName(), kCloudId);
         const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
         CLRegKey params("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE);
         ASSERT_TRUE(params.WriteBinary("CloudId", seven, sizeof seven));
       },
       CMEV_BADSTART, {"Parameters", "CloudId"}},
      {"a zero cloud identifier",
       [](StartupTest* t) {
         auto* f = static_cast<RefusedParameters*>(t);
         f->SetUpCloud("Refused", kStartupRejoin);
         f->SetUpMembership(platform::ComputerName(), DCloudId());
       },
       CMEV_BADSTART, {"Parameters", "CloudId"}},
      {"the directory locked by another program",
       [](StartupTest* t) {
         static_cast<RefusedParameters*>(t)->SetUpCloud("Refused", kStartupCreate);
         CLRegKey lock("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
         ASSERT_TRUE(lock.WriteString("Owner", "setuptool"));
         ASSERT_TRUE(lock.WriteString("FromNode", platform::ComputerName().c_str()));
       },
       CMEV_STARTBUSY, {}},
  };
  return cases;
}

// Nothing is asked of the network, nothing changes, and the next start would try the same again.
TEST_P(RefusedParameters, AreReportedAndChangeNothing) {
  const RefusedCase& c = RefusedCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.what);
  ASSERT_NO_FATAL_FAILURE(c.arrange(this));
  const std::optional<uint32_t> modeBefore = StoredMode();
  EXPECT_FALSE(RunStartup());
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{c.event});
  std::vector<std::string> expected = c.strings;
  for (std::string& s : expected) {
    if (s == "*") s = platform::ComputerName();
  }
  EXPECT_EQ(StringsOf(c.event), expected);
  EXPECT_EQ(StoredMode(), modeBefore);
  EXPECT_FALSE(CLRegKey("NodeDirectory", RK_ROOT_ENGINE, RK_READ).Ok());
}

INSTANTIATE_TEST_SUITE_P(Startup, RefusedParameters,
                         ::testing::Range(0, static_cast<int>(RefusedCases().size())));

TEST_F(StartupTest, CreatesACloudWhenNobodyAnswersForItsName) {
  SetUpCloud("Fresh", kStartupCreate);
  ASSERT_TRUE(RunStartup());
  EXPECT_EQ(m_result.mode, kStartupCreate);
  EXPECT_FALSE(m_result.directoryNeeded);

  const DNodeIdentity self = NodeIdentity();
  EXPECT_EQ(self.cloudName.Text(), "Fresh");
  EXPECT_EQ(self.facts.Clid().ToText(), "0.0");
  EXPECT_TRUE(self.facts.IsAnchor());
  EXPECT_EQ(self.facts.VoteCount(), 1u);
  EXPECT_EQ(self.facts.NetAddr().ToText(), "127.0.0.1:7317") << "the configured address, the entry's port";
  EXPECT_FALSE(self.cloudId.IsNull());

  CLRegKey params = Params();
  const CLRegValue id = params.ReadValue("CloudId");
  ASSERT_EQ(id.size, kCloudIdBytes);
  EXPECT_EQ(DCloudId::FromBytes(std::span<const uint8_t, kCloudIdBytes>(static_cast<const uint8_t*>(id.data), kCloudIdBytes)), self.cloudId);
  EXPECT_EQ(std::string(params.ReadString("NodeName", "")), platform::ComputerName());
  EXPECT_EQ(StoredMode(), 0u);

  DNodeFacts stored;
  ASSERT_EQ(ReadEntry(platform::ComputerName(), &stored), CLSTATUS_SUCCESS);
  EXPECT_EQ(testsupport::FactsText(stored), testsupport::FactsText(self.facts));
  EXPECT_EQ(self.facts.DbInstance(), params.ReadDword("DirectoryInstance", 0)) << "the instance its addition took";
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_CLCREATED});
  EXPECT_EQ(StringsOf(CMEV_CLCREATED), (std::vector<std::string>{"Fresh", "0.0", self.facts.PermaClid().ToText(), "127.0.0.1:7317"}));
}

TEST_F(StartupTest, CreatingACloudThatAnswersFailsAndKeepsTheMode) {
  SetUpCloud("Taken", kStartupCreate);
  ScriptedCloud cloud([](DConmanMsg& request) -> std::optional<DConmanMsg> {
    if (request.MessageTag() != CMMSG_FIND_ANCHOR) return std::nullopt;
    return ReplyTo(request, "Taken");
  });
  EXPECT_FALSE(RunStartup());
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_CLOUDEXISTS});
  EXPECT_EQ(StringsOf(CMEV_CLOUDEXISTS), (std::vector<std::string>{"Taken", cloud.Address().ToText()}));
  EXPECT_EQ(StoredMode(), kStartupCreate);
  EXPECT_FALSE(Params().ReadValue("CloudId").data) << "no identifier for a cloud that was not made";
}

// Another cloud of the same name answers for this node: whichever way the node found itself, it
// does not start.
TEST_F(StartupTest, AnotherCloudOfTheSameNameStopsTheStart) {
  for (const bool anchor : {true, false}) {
    SCOPED_TRACE(anchor ? "an anchor with its directory" : "a node without a directory");
    SetUp();
    SetUpCloud("Twin", kStartupRejoin);
    SetUpMembership(platform::ComputerName(), kCloudId);
    if (anchor) WriteOwnAnchorEntry(LoopbackAddr(7317));
    ScriptedCloud cloud([](DConmanMsg& request) -> std::optional<DConmanMsg> {
      if (request.MessageTag() != CMMSG_LOOKUP_SELF) return std::nullopt;
      DConmanMsg reply = ReplyTo(request, "Twin");
      reply.AppendFacts(ELEM_NODE_FACTS, testsupport::TestNode(platform::ComputerName(), 3, false));
      reply.AppendCloudId(ELEM_CLOUD_ID, kOtherCloudId);
      return reply;
    });
    EXPECT_FALSE(RunStartup());
    EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_DUPCLOUDSTART});
    EXPECT_EQ(StringsOf(CMEV_DUPCLOUDSTART), (std::vector<std::string>{"Twin", cloud.Address().ToText()}));
  }
}

// The only anchor changes its own entry; the stored name differs from the computer name in case
// only, which is the same computer.
TEST_F(StartupTest, TheOnlyAnchorRecordsTheHostsAddressWhenItsOwnIsGone) {
  const std::optional<std::vector<DNetAddr>> host = ListHostAddresses(1);
  if (!host || host->empty()) GTEST_SKIP() << "this host has no address besides its loopback";
  std::string lowered = platform::ComputerName();
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  SetUpCloud("Moved", kStartupRejoin);
  SetUpMembership(lowered, kCloudId);
  WriteOwnAnchorEntry(LoopbackAddr(7317));  // the loopback is never one of the host's addresses
  ASSERT_TRUE(Params().WriteDword("DirectoryInstance", 6));

  ASSERT_TRUE(RunStartup());
  EXPECT_FALSE(m_result.directoryNeeded);
  const std::string moved = DNetAddr::Inet(6, host->front().Ip(), 7317).ToText();
  EXPECT_EQ(g_localFacts.NetAddr().ToText(), moved);
  DNodeFacts stored;
  ASSERT_EQ(ReadEntry(platform::ComputerName(), &stored), CLSTATUS_SUCCESS);
  EXPECT_EQ(stored.NetAddr().ToText(), moved);
  EXPECT_EQ(Params().ReadDword("DirectoryInstance", 0), 7u) << "a change of the directory";
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_NEWADDR});
  EXPECT_EQ(StringsOf(CMEV_NEWADDR), std::vector<std::string>{moved});
}

// A walk that stops at the second entry (a key without values) counts part of the directory,
// which cannot tell that this is the only anchor: the start fails rather than change the entry.
TEST_F(StartupTest, ADirectoryThatCannotBeReadWholeIsNoCountOfItsAnchors) {
  const std::optional<std::vector<DNetAddr>> host = ListHostAddresses(1);
  if (!host || host->empty()) GTEST_SKIP() << "this host has no address besides its loopback";
  SetUpCloud("Moved", kStartupRejoin);
  SetUpMembership(platform::ComputerName(), kCloudId);
  const DNodeFacts self = WriteOwnAnchorEntry(LoopbackAddr(7317));
  ASSERT_TRUE(CLRegKey("NodeDirectory\\UNREADABLE", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE).Ok());
  ASSERT_TRUE(Params().WriteDword("DirectoryInstance", 6));

  EXPECT_FALSE(RunStartup());
  DNodeFacts stored;
  ASSERT_EQ(ReadEntry(platform::ComputerName(), &stored), CLSTATUS_SUCCESS);
  EXPECT_EQ(stored.NetAddr(), self.NetAddr());
  EXPECT_EQ(Params().ReadDword("DirectoryInstance", 0), 6u);
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_NEWADDRFAIL});
  EXPECT_EQ(StoredMode(), kStartupRejoin) << "the next start tries again";
}

// The first questions go unanswered: one report for the series, one when the answer comes.
TEST_F(StartupTest, ANodeWithoutADirectoryAsksUntilTheCloudAnswers) {
  SetUpCloud("Patient", kStartupRejoin);
  SetUpMembership(platform::ComputerName(), kCloudId);
  const DNodeFacts self = testsupport::TestNode(platform::ComputerName(), 3, false);
  std::atomic<int> lookups{0};
  ScriptedCloud cloud([&](DConmanMsg& request) -> std::optional<DConmanMsg> {
    if (request.MessageTag() != CMMSG_LOOKUP_SELF || ++lookups <= 5) return std::nullopt;
    DConmanMsg reply = ReplyTo(request, "Patient");
    reply.AppendFacts(ELEM_NODE_FACTS, self);
    reply.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
    return reply;
  });
  ASSERT_TRUE(RunStartup());
  EXPECT_TRUE(m_result.directoryNeeded);
  EXPECT_EQ(m_result.anchor.ToText(), cloud.Address().ToText()) << "the directory comes from who answered";
  EXPECT_EQ(testsupport::FactsText(g_localFacts.Get()), testsupport::FactsText(self));
  EXPECT_EQ(NewEventIds(), (std::vector<uint32_t>{CMEV_NODEFACTS2, CMEV_NODEFACTS2OK}));
}

TEST_F(StartupTest, AStopEndsTheWaitForASilentCloudAtOnce) {
  SetUpCloud("Silent", kStartupRejoin);
  SetUpMembership(platform::ComputerName(), kCloudId);
  m_timing.retryPeriodMs = 600000;
  std::future<bool> started = std::async(std::launch::async, [this] { return RunStartup(); });
  ASSERT_TRUE(testsupport::WaitFor([&] { return !NewEventIds().empty(); }));
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_NODEFACTS2});
  m_stop->Set();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the ten-minute wait went on";
  EXPECT_FALSE(started.get());
  EXPECT_EQ(StoredMode(), kStartupRejoin);
}


// ---- The directory fetch ----

// The engine as a scripted device: it answers every request with success but the first request
// to empty its copy, and keeps the order of the J requests and registrations.
class FetchTest : public StartupTest {
 protected:
  static constexpr uint32_t kRegistration = 0xFFFFFFFF;  // no J request has this code

  // Answers until the registration is withdrawn; the J codes in the order they came.
  std::vector<uint32_t> AnswerEngine() {
    std::vector<uint32_t> codes;
    bool refused = false;
    testsupport::DeviceRequest request;
    while (m_device.NextRequest(&request)) {
      const uint32_t code = RequestCode(request);
      codes.push_back(code);
      const bool refuse = code == J_NODEDIR_RESET && !refused;
      refused = refused || refuse;
      m_device.Answer(request.id, (refuse ? CLSTATUS_UNKNOWN : CLSTATUS_SUCCESS).Code(),
                      request.buffer);
      if (code == kRegistration && Word(request, 0) == kCallerWithdraw) break;
    }
    return codes;
  }

  static uint32_t Word(const testsupport::DeviceRequest& request, size_t at) {
    uint32_t word = 0;
    if (request.buffer.size() >= at + 4) std::memcpy(&word, request.buffer.data() + at, 4);
    return word;
  }
  static uint32_t RequestCode(const testsupport::DeviceRequest& request) {
    return request.code == kVortanCtlRequest ? Word(request, 4) : kRegistration;
  }

  testsupport::FakeDevice m_device{"Vortan.VXD"};
};

// An engine copy that could not be emptied would keep entries the anchor no longer lists, since
// the fetch only adds: the pass fails, is reported, and the next one empties the copy first.
TEST_F(FetchTest, AnEngineCopyThatCannotBeEmptiedFailsThePass) {
  DNodeIdentity self{testsupport::TestNode(platform::ComputerName(), 3, false), kCloudId, {}};
  ASSERT_TRUE(self.cloudName.Set("Fetched"));
  PublishNodeIdentity(self);
  const DNodeFacts other = testsupport::TestNode("NODEB", 1, true);
  ScriptedCloud cloud([&](DConmanMsg& request) -> std::optional<DConmanMsg> {
    DConmanMsg reply = ReplyTo(request, "Fetched");
    if (request.MessageTag() == CMMSG_LIST_NAMES) {
      reply.AppendU32(ELEM_DIR_INSTANCE, 7);
      reply.AppendString(ELEM_NODE_NAME, "NODEB");
    } else if (request.MessageTag() == CMMSG_GET_FACTS) {
      DNodeFacts facts = other;
      facts.SetDbInstance(7);
      reply.AppendFacts(ELEM_NODE_FACTS, facts);
    }
    return reply;
  });
  std::future<bool> fetched = std::async(std::launch::async, [&] {
    if (g_vortanIf.LoadEngine() != CLSTATUS_SUCCESS ||
        g_vortanIf.J0(self.facts) != CLSTATUS_SUCCESS) {
      return false;
    }
    const bool done = FetchDirectory(*m_stop, DNetAddr(), m_timing);
    const bool ended = g_vortanIf.J1(0) == CLSTATUS_SUCCESS &&
                       g_vortanIf.JShutdown(0) == CLSTATUS_SUCCESS &&
                       g_vortanIf.UnloadEngine() == CLSTATUS_SUCCESS;
    return done && ended;
  });
  const std::vector<uint32_t> codes = AnswerEngine();
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(fetched.get());
  EXPECT_EQ(codes, (std::vector<uint32_t>{kRegistration, J_START, J_NODEDIR_RESET, J_NODEDIR_RESET,
                                          J_NODEDIR_SET_INSTANCE, J_NODEDIR_ADD, J_RUN, J_SHUTDOWN,
                                          kRegistration}));
  EXPECT_EQ(StringsOf(CMEV_GETNODEDIR),
            std::vector<std::string>{StatusText(CLSTATUS_UNKNOWN).Text()});
  EXPECT_TRUE(m_events.FirstSince(CMEV_GETNODEDIROK));
}

// An anchor that lists more nodes than a cloud can hold gives no directory to take: the pass
// fails with CLSTATUS_DIRFULL before the instance is taken or an entry fetched. The stop comes
// with the listing, so that the fetch ends after that pass.
TEST_F(FetchTest, AListingLongerThanACloudIsNotFetched) {
  DNodeIdentity self{testsupport::TestNode(platform::ComputerName(), 3, false), kCloudId, {}};
  ASSERT_TRUE(self.cloudName.Set("Fetched"));
  PublishNodeIdentity(self);
  ScriptedCloud cloud([&](DConmanMsg& request) -> std::optional<DConmanMsg> {
    DConmanMsg reply = ReplyTo(request, "Fetched");
    if (request.MessageTag() == CMMSG_LIST_NAMES) {
      reply.AppendU32(ELEM_DIR_INSTANCE, 7);
      for (int i = 0; i <= DClid::GROUP_SIZE; ++i) reply.AppendString(ELEM_NODE_NAME, std::string("N").append(std::to_string(i)));
      m_stop->Set();
    }
    return reply;
  });
  std::future<bool> fetched = std::async(std::launch::async, [&] {
    if (g_vortanIf.LoadEngine() != CLSTATUS_SUCCESS ||
        g_vortanIf.J0(self.facts) != CLSTATUS_SUCCESS) {
      return true;  // not fetched for the reason under test: the expectation below fails
    }
    const bool done = FetchDirectory(*m_stop, DNetAddr(), m_timing);
    IgnoreStatus(g_vortanIf.J1(0));  // the engine only has to be shut down again
    IgnoreStatus(g_vortanIf.JShutdown(0));
    IgnoreStatus(g_vortanIf.UnloadEngine());
    return done;
  });
  const std::vector<uint32_t> codes = AnswerEngine();
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(fetched.get());
  EXPECT_EQ(codes, (std::vector<uint32_t>{kRegistration, J_START, J_NODEDIR_RESET, J_NODEDIR_RESET,
                                          J_RUN, J_SHUTDOWN, kRegistration}));
  std::vector<std::string> reported;
  for (const testsupport::ReportedEvent& event : m_events.Since()) {
    if (event.id == CMEV_GETNODEDIR) reported.push_back(event.strings.at(0));
  }
  EXPECT_EQ(reported, (std::vector<std::string>{StatusText(CLSTATUS_UNKNOWN).Text(),
                                                StatusText(CLSTATUS_DIRFULL).Text()}));
}

}  // namespace
