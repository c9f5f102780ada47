// The fault-insertion test library loaded by its name as cairnd loads it, armed through its fault
// file, and its effect at the hook points: the service's receive path (drop, cut wire), the
// service's send path (copies), the client engine (copies, replies ignored until it times out, a
// cut wire), the callbacks it runs, and "LoadTcl" = 0, with which nothing is loaded and no hook
// has an effect.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cairnd/test_library.h"
#include "client/cmclient.h"
#include "messaging/fault_hooks.h"
#include "messaging/send.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/messaging/node_fixture.h"
#include "tests/messaging/scripted_responder.h"
#include "tests/support/machine_root.h"

namespace testmsg {
namespace {

// Used with two transmissions per operation, so a test that expects a timeout costs a fraction of
// a second.
constexpr uint32_t kShortTimeoutMs = 150;
const DClid kThirdClid = DClid::FromValue(3);

// Runs the real library against the process-wide hooks that the node and the client consult. A
// test writes the fault file with Arm, calls Load, and starts a node or client; later calls to Arm
// are picked up by the loaded library itself, so a test must wait for their effect before relying
// on it.
class FaultPathTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // A fault file left by an earlier test would arm this one at load, and an old log would
    // satisfy a wait for results too early.
    std::remove(FilePath("faults.txt").c_str());
    std::remove(FilePath("faults.log").c_str());
    SetLoadTcl(1);
  }
  void TearDown() override {
    // The hooks are global, so the library has to go before the next test, which would otherwise
    // start with faults armed.
    m_library.Unload();
    SetLoadTcl(0);
    NodeTest::TearDown();
  }

  static std::string FilePath(const char* name) {
    return testsupport::TestMachineRoot() + "/" + name;
  }
  static void SetLoadTcl(uint32_t value) {
    testsupport::StoreConmanParam("LoadTcl", platform::kRegDword, &value, sizeof value);
  }
  // Replaces the fault file as `trevel faults` does: written beside it, then renamed over it.
  static void Arm(const std::string& text) {
    const std::string path = FilePath("faults.txt");
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the rename makes it visible to the library.
    std::ofstream(path + ".new") << text;
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }
  // A log that does not exist yet reads as an empty string, so this can be polled from the start.
  static std::string Results() {
    std::ifstream in(FilePath("faults.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The assertion ends only this helper; the calling test runs on after a failed load, though it
  // is marked as failed.
  void Load() { ASSERT_TRUE(m_library.Load()); }

  // A client request from `sender` that an anchor answers.
  void SendFindAnchor(DClid sender, uint32_t sequence) {
    DConmanMsg request = TestMessage(CMMSG_FIND_ANCHOR, sequence, sender, kCloud);
    m_peer.Send(request, ServiceAddr());
  }
  // The sequences of the replies that came before the reply to a request of `marker` from
  // `markerSender`; fails the test when that one never comes.
  std::vector<uint32_t> AnsweredBefore(DClid markerSender, uint32_t marker) {
    // Proves that a reply is absent without waiting for a timeout: the marker goes out last, so
    // once its reply is in, an earlier request that has no reply counts as dropped. The marker
    // itself must come from a sender whose messages get through.
    SendFindAnchor(markerSender, marker);
    std::vector<uint32_t> earlier;
    while (std::optional<DConmanMsg> reply = m_peer.Receive()) {
      if (SequenceOf(*reply) == marker) return earlier;
      earlier.push_back(SequenceOf(*reply));
    }
    ADD_FAILURE() << "no reply to the marker " << marker;
    return earlier;
  }

  DTestLibrary m_library{&g_faultHooks};
};

TEST_F(FaultPathTest, WithLoadTclZeroNothingIsLoadedAndNoHookActs) {
  SetLoadTcl(0);
  // Either line would silence the node if it took effect: the first drops every class, the second
  // has an empty side A and cuts all members.
  Arm("fault MAIN_RECV 0 0 0xff 0 always\nfault CUT_WIRE 0 0 0 0 always\n");
  EXPECT_FALSE(m_library.Load());
  EXPECT_FALSE(m_library.IsLoaded());
  // Neither event may appear, because a library switched off by configuration is not a failed
  // load.
  EXPECT_EQ(NewEvents(CMEV_LOADTCLOK) + NewEvents(CMEV_LOADTCLFAIL), 0u);
  EXPECT_FALSE(g_faultHooks.FaultEnabled(FAULT_MAIN_RECV));
  StartNode(true);
  EXPECT_EQ(AnsweredBefore(kPeerClid, 2), std::vector<uint32_t>{}) << "the node still answers";
}

TEST_F(FaultPathTest, TheLibraryIsFoundByItsNameAndReportedByItsFullFileName) {
  Load();
  const std::vector<std::vector<std::string>> loaded = NewEventStrings(CMEV_LOADTCLOK);
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].size(), 1u);
  // The load goes by bare name, but the event must name the file that was really found, as an
  // absolute path.
  EXPECT_EQ(loaded[0][0].front(), '/');
  EXPECT_TRUE(loaded[0][0].ends_with(std::string("/") + kTestLibraryName)) << loaded[0][0];
  EXPECT_TRUE(m_library.Unload());
  EXPECT_FALSE(m_library.IsLoaded());
  EXPECT_TRUE(m_library.Unload()) << "nothing loaded is nothing to unload";
}

// A name with a slash is refused whether or not such a file exists, and with the same error as a
// bare name that cannot be found, so callers have one case to handle.
TEST_F(FaultPathTest, OnlyABareNameIsLoaded) {
  platform::SharedLibrary library;
  std::string why;
  EXPECT_EQ(library.Open("/usr/lib/x86_64-linux-gnu/libc.so.6", &why), platform::kErrorModNotFound);
  EXPECT_EQ(library.Open("./libtrevel_tcl.so", &why), platform::kErrorModNotFound);
  EXPECT_EQ(library.Open("libtrevel_no_such_library.so", &why), platform::kErrorModNotFound);
  EXPECT_FALSE(library.IsOpen());
}

TEST_F(FaultPathTest, AReceivedMessageOfAnArmedClassIsDroppedAndTheFileIsReadAgainWhenItChanges) {
  Arm("fault MAIN_RECV 0 0 0x02 0 always\n");
  Load();
  StartNode(true);
  SendFindAnchor(kPeerClid, 10);
  Arm("# nothing armed\n");
  // The marker may only be sent once the new file has been read; before that it would be dropped
  // like request 10.
  ASSERT_TRUE(testsupport::WaitFor([] { return !g_faultHooks.FaultEnabled(FAULT_MAIN_RECV); }));
  EXPECT_EQ(AnsweredBefore(kPeerClid, 11), std::vector<uint32_t>{}) << "request 10 was dropped";
}

TEST_F(FaultPathTest, AReceiveFaultThatNeverFiresKeepsTheMessage) {
  // Same fault, class and count as in the test before, but the library declines each time it is
  // asked, so request 10 is answered.
  Arm("fault MAIN_RECV 0 0 0x02 0 never\n");
  Load();
  StartNode(true);
  SendFindAnchor(kPeerClid, 10);
  EXPECT_EQ(AnsweredBefore(kPeerClid, 11), std::vector<uint32_t>{10});
}

TEST_F(FaultPathTest, ACutWireLetsOnlyTheLocalSideThrough) {
  // The node is member 1; its side is {1, 3}; member 2 is on the other side.
  Arm("fault CUT_WIRE 0xa 0 0x4 0 always\n");
  // Mask 0xa is bits 1 and 3, mask 0x4 is bit 2. The marker comes from member 3, since a reply to
  // member 2 would never arrive: 20 is lost and 21 gets through.
  Load();
  StartNode(true);
  SendFindAnchor(kPeerClid, 20);
  SendFindAnchor(kThirdClid, 21);
  EXPECT_EQ(AnsweredBefore(kThirdClid, 22), std::vector<uint32_t>{21});
}

// Tests the service's send path without a running node, by lending SendMessage a socket of its
// own.
class FaultSendTest : public FaultPathTest {
 protected:
  void SetUp() override {
    FaultPathTest::SetUp();
    m_socket = platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    ASSERT_TRUE(m_socket);
    SetServiceSocket(m_socket.Get());
  }
  void TearDown() override {
    // The service must let go of the descriptor before m_socket closes it, or later sends would
    // use a closed or reused number.
    SetServiceSocket(-1);
    FaultPathTest::TearDown();
  }
  // How many copies of a notice reach the peer before a reply, which is never repeated.
  int NoticeCopies() {
    // The reply serves as end marker: its class is outside the masks used here, so it leaves once,
    // and every notice counted before it belongs to the first send. This also makes zero copies
    // provable.
    DConmanMsg notice = TestMessage(CMMSG_NODE_ADDED, 0, kLocalClid, kCloud);
    EXPECT_EQ(SendMessage(notice, m_peer.Address()), CLSTATUS_SUCCESS);
    DConmanMsg reply = TestMessage(CMMSG_FIND_ANCHOR + 1, 5, kLocalClid, kCloud);
    EXPECT_EQ(SendMessage(reply, m_peer.Address()), CLSTATUS_SUCCESS);
    int copies = 0;
    while (std::optional<DConmanMsg> got = m_peer.Receive()) {
      if (got->MessageTag() != CMMSG_NODE_ADDED) return copies;
      ++copies;
    }
    ADD_FAILURE() << "the reply never came";
    return copies;
  }

  platform::UniqueFd m_socket;
};

TEST_F(FaultSendTest, NoticesAreSentAsOftenAsTheCountSays) {
  // The last two rows show the normal single copy from different causes: the library declines, or
  // mask 0x08 does not take in the notice's class 0x04.
  const std::pair<const char*, int> cases[] = {
      {"fault MAIN_XMIT 3 0 0x04 0 always\n", 3},
      {"fault MAIN_XMIT 0 0 0x04 0 always\n", 0},
      {"fault MAIN_XMIT 3 0 0x04 0 never\n", 1},
      {"fault MAIN_XMIT 3 0 0x08 0 always\n", 1},
  };
  for (const auto& [file, copies] : cases) {
    SCOPED_TRACE(file);
    Arm(file);
    Load();
    EXPECT_EQ(NoticeCopies(), copies);
    // Unloading makes the next row start from its own file at load, with no wait for a changed
    // file to be noticed.
    m_library.Unload();
  }
}

class FaultClientTest : public FaultPathTest {
 protected:
  // Group and interface are set to loopback so that the client's multicast reaches the responder
  // on this machine only.
  static DConmanClient ClientOf(const ScriptedResponder& responder) {
    DConmanClient client(kLocalClid, DCloudId());
    client.SetGroupAddress(responder.Group());
    client.SetMulticastInterfaces({LoopbackAddr()});
    client.SetTimeouts(kShortTimeoutMs, 2);
    return client;
  }
  static ScriptedResponder AnswerAs(DClid sender) {
    // The sender is captured by value because the responder keeps the lambda after this function
    // has returned.
    return ScriptedResponder([sender](DConmanMsg& request) {
      DConmanMsg reply = StandardReplyTo(request, sender);
      return std::vector<std::vector<uint8_t>>{Datagram(reply)};
    });
  }
  static ClStatus FindAnchor(DConmanClient& client) {
    DClid anchor;
    DNetAddr address;
    return client.FindAnchor(kCloud, &anchor, &address);
  }
};

TEST_F(FaultClientTest, IgnoredRepliesEndEveryOperationWithATimeout) {
  Arm("fault CLIENT_RECV 0 0 0 0 always\n");
  Load();
  ScriptedResponder responder = AnswerAs(kPeerClid);
  DConmanClient client = ClientOf(responder);
  EXPECT_EQ(FindAnchor(client), CLSTATUS_CMTIMEOUT);
  // Two requests show that the client used up both transmissions, and that it was the discarded
  // replies, not silence, that led to the timeout.
  EXPECT_EQ(responder.RequestCount(), 2u) << "every transmission was answered";
  // ListNames is given the responder's unicast address, so a second operation, aimed at a known
  // anchor, is covered as well.
  DNetAddr anchor = responder.Unicast();
  std::vector<std::string> names;
  uint32_t instance = 0;
  EXPECT_EQ(client.ListNames(kCloud, &names, &instance, &anchor), CLSTATUS_CMTIMEOUT);
}

TEST_F(FaultClientTest, WithoutTheLibraryTheSameFileChangesNothing) {
  // Either line alone would make the operation fail: one discards every reply, the other sends no
  // copies at all.
  Arm("fault CLIENT_RECV 0 0 0 0 always\nfault CLIENT_XMIT 0 0 0 0 always\n");
  SetLoadTcl(0);
  EXPECT_FALSE(m_library.Load());
  ScriptedResponder responder = AnswerAs(kPeerClid);
  DConmanClient client = ClientOf(responder);
  EXPECT_EQ(FindAnchor(client), CLSTATUS_SUCCESS);
}

TEST_F(FaultClientTest, EachTransmissionLeavesAsOftenAsTheCountSays) {
  Arm("fault CLIENT_XMIT 2 0 0 0 always\n");
  Load();
  ScriptedResponder responder = AnswerAs(kPeerClid);
  DConmanClient client = ClientOf(responder);
  EXPECT_EQ(FindAnchor(client), CLSTATUS_SUCCESS);
  // The client returns on the first reply, perhaps before the responder has counted the second
  // copy, hence the wait.
  EXPECT_TRUE(testsupport::WaitFor([&] { return responder.RequestCount() == 2; }));
}

TEST_F(FaultClientTest, ACutWireDiscardsRepliesFromTheOtherSide) {
  // The client is member 1; A = {1}, B = {2}.
  Arm("fault CUT_WIRE 0x2 0 0x4 0 always\n");
  Load();
  ScriptedResponder otherSide = AnswerAs(kPeerClid);
  DConmanClient cutOff = ClientOf(otherSide);
  EXPECT_EQ(FindAnchor(cutOff), CLSTATUS_CMTIMEOUT);
  Arm("fault CUT_WIRE 0x6 0 0 0 always\n");
  // The fault is enabled under both files, so only the argument tells when the new one is in
  // force. Mask 0x6 is bits 1 and 2, which puts client and responder together in A.
  ASSERT_TRUE(testsupport::WaitFor([] { return g_faultHooks.GetFaultArg(FAULT_CUT_WIRE, 0) == 6; }));
  DConmanClient sameSide = ClientOf(otherSide);
  EXPECT_EQ(FindAnchor(sameSide), CLSTATUS_SUCCESS);
}

TEST_F(FaultPathTest, CallsRunOnceEachAndCallsFromBeforeTheLoadNever) {
  // A call already in the file at load counts as done. The second file repeats it so that a rerun
  // would show up in the log.
  Arm("call 1 TclFail1 left over from an earlier run\n");
  Load();
  Arm("call 1 TclFail1 left over from an earlier run\n"
      "call 2 TclFail 0xe666004d the wire is cut\n"
      "call 3 TclFail1 all done\n"
      "call 4 LoseAnchority\n");
  // Calls run in file order, so the last one's result means the earlier ones have finished too.
  ASSERT_TRUE(testsupport::WaitFor([] { return Results().find("4 LoseAnchority") != std::string::npos; }));
  EXPECT_EQ(Results(), "2 TclFail 0x00000000\n3 TclFail1 0x00000000\n4 LoseAnchority 0x00000000\n")
      << "a non-anchor has no anchor status to give up";
  // The status number of call 2 reaches the event as its text, followed by the message.
  EXPECT_EQ(NewEventStrings(CMEV_TCLFAIL),
            (std::vector<std::vector<std::string>>{
                {StatusText(CLSTATUS_CMTIMEOUT).Text(), "the wire is cut"}}));
  EXPECT_EQ(NewEventStrings(CMEV_TCLFAIL1),
            (std::vector<std::vector<std::string>>{{"all done"}}));
}

TEST_F(FaultPathTest, ABadFileIsReportedAndKeepsTheArmingBeforeIt) {
  Arm("fault MAIN_XMIT 2 0 0x04 0 always\n");
  Load();
  Arm("fault MAIN_XMIT 2 0 0x04 0 sometimes\n");
  // The error event also proves that the bad file has been read, so the check below sees the state
  // after it: the arming from the first file.
  ASSERT_TRUE(testsupport::WaitFor([this] { return NewEvents(CMEV_TCLFAIL1) == 1; }));
  EXPECT_NE(NewEventStrings(CMEV_TCLFAIL1)[0][0].find("line 1"), std::string::npos);
  EXPECT_TRUE(g_faultHooks.FaultEnabled(FAULT_MAIN_XMIT));
}

}  // namespace
}  // namespace testmsg
