// vortand as a program: the daemon's start and stop, the callers it takes, malformed input on its
// device, the directory reload from the registry, the engine events it posts, its own events and
// what `trevel engine` shows of it.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/regkey.h"
#include "engine/vortanif.h"
#include "platform/device_frame.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"
#include "service/status.h"
#include "standins/vortan/hb_events.h"
#include "tests/support/engine_client.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"
#include "tests/support/test_nodes.h"

namespace {

using enginetest::EngineTest;
using testsupport::EngineClient;
using testsupport::TestMachineRoot;
using testsupport::TestNode;
using testsupport::WaitFor;

// Lays the words out in the host's byte order, four bytes each, so that a test can spell a frame
// or a packet as a list of numbers.
std::vector<std::byte> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<std::byte> out(words.size() * 4);
  std::memcpy(out.data(), std::data(words), out.size());
  return out;
}

// A connection to the device that sends whatever bytes the test gives it.
class RawConnection {
 public:
  explicit RawConnection(const std::string& root) : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const platform::UnixAddress addr(root + "/run", "Vortan.VXD");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does
    // not allow that.
    EXPECT_EQ(connect(m_fd.Get(), addr.Get(), addr.Size()), 0);
    // After ten seconds of silence recv fails, so a missing answer fails the test instead of
    // hanging it.
    const timeval limit{10, 0};
    setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void Send(const std::vector<std::byte>& bytes) {
    // MSG_NOSIGNAL turns a send on a connection the engine has closed into a failed assertion;
    // without it SIGPIPE would end the test program.
    ASSERT_EQ(send(m_fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The next completion's id and status; false when the connection ended or nothing came.
  bool Next(uint32_t* id, uint32_t* status) {
    platform::DeviceFrame frame;
    // A completion may arrive in pieces, or several in one chunk. The reader is a member, so bytes
    // beyond the current frame are kept for the next call.
    while (m_reader.Next(&frame) != platform::FrameStatus::kFrame) {
      std::byte chunk[4096];
      const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      m_reader.Feed(std::span(chunk, static_cast<size_t>(n)));
    }
    *id = frame.header.word1;
    *status = frame.header.word2;
    return true;
  }

  // True once the engine has closed the connection.
  bool Closed() {
    std::byte b;
    // Only an orderly end gives 0. A timeout gives -1 and a further byte gives 1, and both count
    // as not closed.
    return recv(m_fd.Get(), &b, 1, 0) == 0;
  }

 private:
  platform::UniqueFd m_fd;
  platform::DeviceFrameReader m_reader;
};

// `dataLength` is written as given and never derived from `rest`, so a case can make the header
// disagree with the data: a length of 8 with the single word {0} announces 8 bytes and carries 4.
std::vector<std::byte> Packet(uint32_t version, uint32_t code, uint32_t flag, uint32_t dataLength,
                              std::initializer_list<uint32_t> rest) {
  std::vector<std::byte> packet = Bytes({version, code, flag, dataLength});
  const std::vector<std::byte> tail = Bytes(rest);
  packet.insert(packet.end(), tail.begin(), tail.end());
  return packet;
}

using VortandTest = EngineTest;

// All cases share one connection, so each right answer also shows that the malformed frame before
// it left the stream in step.
TEST_F(VortandTest, MalformedDeviceInputIsAnsweredAndNeverStopsTheEngine) {
  RawConnection raw(TestMachineRoot());
  struct Case {
    const char* what;
    std::vector<std::byte> frame;
    uint32_t id;
    uint32_t status;
  };
  // The first word of a frame is its length in bytes, itself included: three words make 12. A
  // frame of 8 bytes ends before the id, so its answer carries kDeviceNoId. No case registers
  // successfully, so the packets are all sent by an unregistered caller. Version, length and
  // request code are still reported with their own statuses, which shows that they are checked
  // before the caller is. Only the last packet is well formed and gets as far as the caller check.
  const std::vector<Case> cases = {
      {"a frame of 12 bytes", Bytes({12, platform::kDeviceRequestControl, 5}), 5, platform::kErrorInvalidParameter},
      {"a frame of 8 bytes", Bytes({8, platform::kDeviceRequestControl}), platform::kDeviceNoId,
       platform::kErrorInvalidParameter},
      {"an unknown kind", platform::EncodeRequestFrame(9, 6, kVortanCtlRequest, {}), 6, platform::kErrorInvalidFunction},
      {"an unknown control", platform::EncodeRequestFrame(1, 7, 0xFFFE2010, Bytes({0})), 7,
       platform::kErrorInvalidFunction},
      {"a registration of 3 bytes", platform::EncodeRequestFrame(1, 8, kVortanCtlRegister, std::vector<std::byte>(3)), 8,
       platform::kErrorInvalidParameter},
      {"an event wait of 12 bytes", platform::EncodeRequestFrame(1, 9, kVortanCtlWaitEvent, std::vector<std::byte>(12)),
       9, platform::kErrorInvalidParameter},
      {"a packet of another version",
       platform::EncodeRequestFrame(1, 10, kVortanCtlRequest, Packet(0x00010008, J_QUORUM_STATE, 0, 4, {0})), 10,
       CLSTATUS_STRUCTURE_MISMATCH.Code()},
      {"a packet shorter than its data",
       platform::EncodeRequestFrame(1, 11, kVortanCtlRequest, Packet(kEnginePacketVersion, J_QUORUM_STATE, 0, 8, {0})),
       11, CLSTATUS_BAD_CLAPPLET_PARAM.Code()},
      {"a short packet header", platform::EncodeRequestFrame(1, 12, kVortanCtlRequest, Bytes({kEnginePacketVersion})),
       12, CLSTATUS_STRUCTURE_MISMATCH.Code()},
      {"an unknown request",
       platform::EncodeRequestFrame(1, 13, kVortanCtlRequest, Packet(kEnginePacketVersion, 99, 0, 0, {})), 13,
       CLSTATUS_INVALID_OP.Code()},
      {"a request before any registration",
       platform::EncodeRequestFrame(1, 14, kVortanCtlRequest, Packet(kEnginePacketVersion, J_QUORUM_STATE, 0, 4, {0})),
       14, CLSTATUS_INVALID_CALLER.Code()},
  };
  for (const Case& c : cases) {
    raw.Send(c.frame);
    uint32_t id = 0xFFFF;
    uint32_t status = 0;
    ASSERT_TRUE(raw.Next(&id, &status)) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
  // A length no frame can have: the stream cannot be cut any further, so that connection ends.
  raw.Send(Bytes({2}));
  uint32_t id = 0;
  uint32_t status = 0;
  ASSERT_TRUE(raw.Next(&id, &status));
  EXPECT_EQ(status, platform::kErrorInvalidData);
  EXPECT_TRUE(raw.Closed());
  // The process must still run, and a new connection must still be able to register.
  EXPECT_TRUE(m_engine->Process().Running());
  EngineClient client(TestMachineRoot());
  ASSERT_TRUE(client.Ok());
  EXPECT_EQ(client.Register(kCallerConfigManager), CLSTATUS_SUCCESS);
}

// The two clients are separate connections to one engine, and the engine tells callers apart by
// connection. The statuses also pin the order of the checks, so the sequence of requests matters
// throughout.
TEST_F(VortandTest, OneConfigurationManagerConfiguresOthersMayOnlyAsk) {
  EngineClient manager(TestMachineRoot());
  EngineClient other(TestMachineRoot());
  ASSERT_TRUE(manager.Ok() && other.Ok());
  EXPECT_EQ(manager.J1(), CLSTATUS_INVALID_CALLER) << "before any registration";
  ASSERT_EQ(manager.Register(kCallerConfigManager), CLSTATUS_SUCCESS);
  EXPECT_EQ(manager.Register(kCallerConfigManager), CLSTATUS_INVALID_CALLER) << "a second registration";
  EXPECT_EQ(other.Register(kCallerConfigManager), CLSTATUS_INVALID_CALLER);
  // Withdrawing is refused as well, since this connection is not the registered manager.
  EXPECT_EQ(other.Register(kCallerWithdraw), CLSTATUS_INVALID_CALLER);
  // An unknown registration value is reported as a bad parameter even though any second
  // registration by this caller would be refused: the value is judged first.
  EXPECT_EQ(manager.Register(7), CLSTATUS_BAD_CLAPPLET_PARAM);
  // Once a manager is registered, an unregistered connection may ask. It is told that nothing is
  // configured, not that the caller is invalid.
  EXPECT_EQ(other.QuorumState(), CLSTATUS_NOT_CONFIGURED) << "a query of another program before J0";
  EXPECT_EQ(manager.J1(), CLSTATUS_INVALID_RUN_LEVEL) << "J1 before J0";
  EXPECT_EQ(manager.Word(J_NODEDIR_SET_INSTANCE, 4), CLSTATUS_INVALID_RUN_LEVEL);
  ASSERT_EQ(manager.J0(TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
  EXPECT_EQ(manager.J0(TestNode("NODEA", 0, true)), CLSTATUS_INVALID_RUN_LEVEL);
  EXPECT_EQ(other.Record(J_NODEDIR_ADD, TestNode("NODEB", 1, false)), CLSTATUS_INVALID_CALLER)
      << "only the configuration manager changes the directory";
  EngineEventRecord record{};
  EXPECT_EQ(other.WaitEvent(&record), CLSTATUS_INVALID_CALLER) << "events are the manager's";
  // NODEA is an anchor that is up, so its entry gives 1 of 1 votes. Quorum and node state are
  // answered from here on, before J1.
  ASSERT_EQ(manager.Record(J_NODEDIR_ADD, TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
  EXPECT_EQ(other.QuorumState(), CLSTATUS_SUCCESS);
  EXPECT_EQ(other.NodeState(DClid::FromValue(0)), CLSTATUS_SUCCESS);
  EXPECT_EQ(manager.Word(J_SHUTDOWN, 1), CLSTATUS_INVALID_RUN_LEVEL) << "JShutdown before J1";
  ASSERT_EQ(manager.J1(), CLSTATUS_SUCCESS);
  // The same request with the same value was refused for its run level before J1, so the run level
  // is checked before the argument.
  EXPECT_EQ(manager.Word(J_SHUTDOWN, 1), CLSTATUS_BAD_CLAPPLET_PARAM) << "no such shutdown command";
  EXPECT_EQ(manager.Word(J_POLICY_UPDATE_INCLINATION, 3), CLSTATUS_BAD_CLAPPLET_PARAM);

  // A manager that goes away without a word leaves the engine unconfigured for the next one.
  manager.Device().Shutdown();
  // The engine notices the lost connection in its own time, so the test polls. Registering the
  // other client sooner could still meet the old manager.
  EXPECT_TRUE(WaitFor([&] { return m_engine->StatusValue("caller") == "none"; }));
  EXPECT_EQ(m_engine->StatusValue("phase"), "off");
  EXPECT_EQ(other.Register(kCallerConfigManager), CLSTATUS_SUCCESS);
  // J0 is accepted again because losing the manager took the phase back to off; while the engine
  // was configured, a second J0 was refused.
  EXPECT_EQ(other.J0(TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
}

// Stores one node as a directory entry, under a key named after the node. A failed ASSERT leaves
// only this helper, so the calling test goes on.
void WriteEntry(const DNodeFacts& facts) {
  CLRegKey key(("NodeDirectory\\" + std::string(facts.NodeName())).c_str(), RK_ROOT_ENGINE,
               RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  const auto clid = facts.Clid().ToBytes();
  const auto perma = facts.PermaClid().ToBytes();
  ASSERT_TRUE(key.WriteBinary("Clid", clid.data(), clid.size()));
  ASSERT_TRUE(key.WriteBinary("PermaClid", perma.data(), perma.size()));
  ASSERT_TRUE(key.WriteBinary("NetAddr", facts.NetAddr().Form().data(), kAddrFormSize));
  ASSERT_TRUE(key.WriteDword("Anchor", facts.IsAnchor() ? 1 : 0));
  ASSERT_TRUE(key.WriteDword("Type", facts.Type()));
  // Votes are stored for anchors only; an entry without the value belongs to a node that has none,
  // shown as "votes 0" in the status.
  if (facts.IsAnchor()) {
    ASSERT_TRUE(key.WriteDword("Votes", facts.Votes()));
  }
}

TEST_F(VortandTest, ResetEmptiesTheCopyOrReloadsItFromTheRegistry) {
  WriteEntry(TestNode("NODEB", 1, true, 2));
  WriteEntry(TestNode("NODEC", 2, false));
  DNodeFacts noPerma = TestNode("NODED", 3, false);
  // A null PermaClid makes this entry invalid, so the reload must skip NODED and still take the
  // other two.
  noPerma.SetPermaClid(DPermaClid::Null());
  WriteEntry(noPerma);
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(parameters.WriteDword("DirectoryInstance", 7));

  DVortanIf vif;
  // This also adds NODEA to the engine's copy. The registry has no entry for it, so its absence
  // after the reload shows that the copy was replaced and not merged.
  StartAndRun(vif);
  ASSERT_EQ(vif.JNodeDirReset(kNodeDirResetReload), CLSTATUS_SUCCESS);
  const std::string status = m_engine->Admin("status");
  // The line breaks on both sides make the search match a whole line of the status and not a part
  // of one.
  EXPECT_NE(status.find("\nnode NODEB clid 0.1 anchor 1 votes 2 down\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nnode NODEC clid 0.2 anchor 0 votes 0 down\n"), std::string::npos) << status;
  EXPECT_EQ(status.find("NODED"), std::string::npos) << "an entry that is not valid is left out";
  EXPECT_EQ(status.find("\nnode NODEA"), std::string::npos) << "the copy is the registry's, not what it was";
  EXPECT_EQ(m_engine->StatusValue("directory instance"), "7");

  // Emptying affects the engine's copy and sets its instance to 0; the entries written above are
  // not touched by the test.
  ASSERT_EQ(vif.JNodeDirReset(kNodeDirResetEmpty), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_engine->Admin("status").find("\nnode "), std::string::npos);
  EXPECT_EQ(m_engine->StatusValue("directory instance"), "0");
  EXPECT_EQ(vif.JNodeDirReset(2), CLSTATUS_BAD_CLAPPLET_PARAM);
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

// An anchor that starts again keeps its directory in the registry and fetches nothing: the engine
// must begin from what is stored there.
TEST_F(VortandTest, TheStartRequestBeginsFromTheRegistrysDirectory) {
  // The entry and the instance must be in the registry before StartAndRun, because the engine
  // reads them while it is being started.
  WriteEntry(TestNode("NODEB", 1, true, 2));
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(parameters.WriteDword("DirectoryInstance", 4));

  DVortanIf vif;
  StartAndRun(vif);
  // No JNodeDirReset was sent, so NODEB and instance 4 can only come from the start itself.
  const std::string status = m_engine->Admin("status");
  EXPECT_NE(status.find("\nnode NODEB clid 0.1 anchor 1 votes 2 down\n"), std::string::npos) << status;
  EXPECT_EQ(m_engine->StatusValue("directory instance"), "4");
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

// All four events are caused before the first wait, so the engine must queue them and hand them
// out in order.
TEST_F(VortandTest, EngineEventsComeFromTheAnchorSetPickStartingAndCommands) {
  DVortanIf vif;
  StartAndRun(vif);
  ASSERT_EQ(vif.JPickStarting(1, DClid::FromValue(3)), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_engine->Admin("resync 9"), "ok\n");
  ASSERT_EQ(m_engine->Admin("event 2 5"), "ok\n");
  // The first event comes from StartAndRun, which adds NODEA, an anchor that is up. The second
  // carries the 1 given to JPickStarting. The last two come from the admin commands, whose numbers
  // return as argument 9 and as subtype 2 with argument 5.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {ENGINE_EVENT_PICK_NODE, 0}, {ENGINE_EVENT_PICK_NODE, 1}, {ENGINE_EVENT_RESYNC_NODEDIR, 9}, {2, 5}};
  // The wait requires a cancel object, but nothing here cancels it.
  platform::DeviceCancel unused;
  for (const auto& [subtype, argument] : expected) {
    EngineEventRecord record{};
    ASSERT_EQ(vif.WaitEngineEvent(&record, &unused), CLSTATUS_SUCCESS);
    EXPECT_EQ(record.kind, kEngineEventKind);
    EXPECT_EQ(record.subtype, subtype);
    EXPECT_EQ(record.argument, argument);
  }
  EXPECT_EQ(m_engine->Admin("pick x"), "error: usage: pick ID\n");
  EXPECT_EQ(m_engine->Admin("jump"), "error: unknown command 'jump'\n");
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortandTest, TheStatusCommandShowsQuorumNodesPicksAndInclination) {
  DVortanIf vif;
  StartAndRun(vif);
  // NODEB is down but is no anchor and brings no votes, so NODEA still holds 1 of 1 and the status
  // must say that quorum is held.
  ASSERT_EQ(vif.JNodeDirAdd(TestNode("NODEB", 1, false)), CLSTATUS_SUCCESS);
  // Pick 0 is reported twice, first with clid 1 and then with clid 0. The status keeps the last
  // report and counts both: "clid 0.0" and "reports 2". Pick 1 is reported once, without a node,
  // and shows a null clid with its failure status.
  ASSERT_EQ(vif.JPickedNode(0, DClid::FromValue(1), CLSTATUS_SUCCESS), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JPickedNode(1, DClid::Null(), CLSTATUS_LACK_OF_QUORUM), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JPickedNode(0, DClid::FromValue(0), CLSTATUS_SUCCESS), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JPolicyUpdateInclination(2), CLSTATUS_SUCCESS);
  // Two starts of pick 1 follow the same rule: the later clid 0.2 is shown, with a count of 2.
  ASSERT_EQ(vif.JPickStarting(1, DClid::FromValue(1)), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JPickStarting(1, DClid::FromValue(2)), CLSTATUS_SUCCESS);
  const testsupport::CliRun run = testsupport::RunTrevel({"engine", "status"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"phase: run", "quorum: held", "node NODEA clid 0.0 anchor 1 votes 1 up",
                           "node NODEB clid 0.1 anchor 0 votes 0 down",
                           "pick 0 clid 0.0 status CLSTATUS_SUCCESS reports 2",
                           "pick 1 clid <null> status CLSTATUS_LACK_OF_QUORUM reports 1",
                           "pick starting 1 from 0.2 count 2", "inclination: 2"}) {
    // The added line break keeps a value from matching the beginning of a longer one, such as
    // "reports 2" in "reports 20".
    EXPECT_NE(run.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << run.out;
  }
  // The exit status tells the failures apart: 1 for an ID that is not a number or for an engine
  // that cannot be reached, 2 for a command line without the ID.
  EXPECT_EQ(testsupport::RunTrevel({"engine", "pick", "1"}).status, 0);
  EXPECT_EQ(testsupport::RunTrevel({"engine", "pick", "one"}).status, 1);
  EXPECT_EQ(testsupport::RunTrevel({"engine", "pick"}).status, 2);
  EXPECT_EQ(testsupport::RunTrevelIn(testsupport::FreshMachineRoot(), {"engine", "status"}).status, 1)
      << "no engine in that machine root";
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortandTest, TheEngineReportsQuorumUnderItsOwnName) {
  DVortanIf vif;
  StartAndRun(vif);
  // With NODEA as the only anchor 1 of 1 votes is up, so quorum is reported once. The event is
  // written asynchronously, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return EventsSince(HBEV_QUORUM) == 1; }));
  // NODEB brings 2 votes and is down, which leaves 1 of 3 and takes quorum away.
  ASSERT_EQ(vif.JNodeDirAdd(TestNode("NODEB", 1, true, 2)), CLSTATUS_SUCCESS);
  EXPECT_TRUE(WaitFor([&] { return EventsSince(HBEV_NOQUORUM) == 1; })) << "1 of 3 votes is up";
  const auto events = testsupport::ReadEvents(TestMachineRoot());
  ASSERT_FALSE(events.empty());
  // Nothing was requested after the loss of quorum, so its event must be the last one stored. Its
  // strings name the engine's own node, not NODEB, which caused the change.
  ASSERT_EQ(events.back().id, HBEV_NOQUORUM);
  EXPECT_EQ(events.back().strings, (std::vector<std::string>{"NODEA", "0.0"}));
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

// The daemon is not a child of the test: it is found and stopped through its pid file.
class DaemonTest : public ::testing::Test {
 protected:
  // Each test gets a new machine root, so no pid file or socket of an earlier daemon is found.
  void SetUp() override {
    m_root = testsupport::FreshMachineRoot();
    testsupport::KeepHeartbeatOnLoopback(m_root);
  }
  void TearDown() override {
    // A test that fails halfway must not leave its daemon running. The check for a positive pid is
    // essential: kill with pid 0 would signal the test's own process group.
    if (const pid_t pid = Pid(); pid > 0) kill(pid, SIGKILL);
  }
  // Gives 0 when the file is missing or holds no number, because a failed read leaves or sets the
  // value to 0.
  pid_t Pid() const {
    std::ifstream in(m_root + "/run/vortand.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::string m_root;
};

TEST_F(DaemonTest, ItServesBeforeTheStartReturnsAndCleansUpOnTerm) {
  testsupport::Program start(VORTAND_BIN, m_root, {"--daemon"});
  // The program started here exits with 0 once the daemon is up. The status request below
  // therefore runs without any wait.
  ASSERT_EQ(start.WaitExit(), 0) << start.Stderr();
  const pid_t pid = Pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, start.Pid()) << "the engine runs in a detached child";
  EXPECT_EQ(testsupport::RunTrevelIn(m_root, {"engine", "status"}).status, 0) << "it serves at once";

  // A second start on the same machine root must fail and say why; the first daemon keeps its pid
  // file and sockets.
  testsupport::Program second(VORTAND_BIN, m_root, {"--daemon"});
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Stderr().find("already runs"), std::string::npos) << second.Stderr();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(m_root + "/run/vortand.pid"); }));
  // Signal 0 only probes whether the process exists. The daemon is no child of the test, so it
  // cannot be waited for. The sockets are looked at after it has gone, when nothing can still be
  // removing them.
  EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }));
  for (const char* socket : {"Vortan", "Vortan.VXD", "vortand.admin"}) {
    EXPECT_FALSE(std::filesystem::exists(m_root + "/run/" + socket)) << socket;
  }
}

TEST_F(DaemonTest, AnUnusableHeartbeatSettingStopsTheStart) {
  ASSERT_EQ(testsupport::RunTrevelIn(m_root, {"reg", "set",
                                               "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\VortanParams",
                                               "HeartbeatGroup", "REG_SZ", "10.1.1.1"})
                .status,
            0);
  testsupport::Program start(VORTAND_BIN, m_root, {"--daemon"});
  EXPECT_EQ(start.WaitExit(), 1);
  // The message must name the setting, and it must appear on the stderr of the program that was
  // started, so the fault has to be found before that program exits.
  EXPECT_NE(start.Stderr().find("HeartbeatGroup"), std::string::npos) << start.Stderr();
  EXPECT_FALSE(std::filesystem::exists(m_root + "/run/vortand.pid"));
}

}  // namespace
