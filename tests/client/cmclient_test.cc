// The client engine against a scripted responder on the loopback interface: replies that must be
// passed over, buffers that grow, a busy anchor, multi-target requests, the statuses of its own
// checks and requests that carry names at their limits.
#include "client/cmclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "service/status.h"
#include "tests/messaging/scripted_responder.h"
#include "wire/reply.h"

namespace testmsg {
namespace {

// A script turns one request datagram into zero or more reply datagrams; a ScriptedResponder runs
// it and records what it was sent. ClientOf points a client at that responder, a test makes the
// call, then checks the returned status, the output arguments and the recorded requests. The
// sequence in those requests tells a retransmission, which repeats it, from a new request, which
// does not. Counters that scripts capture by reference or pointer are declared before the
// responder, so that they outlive it. The test with two LoopbackPeers plays the anchor by hand
// instead, because its answers must come from two different addresses.
const DClid kOwn = DClid::FromValue(1);
const DClid kAnchorA = DClid::FromValue(2);
const DClid kAnchorB = DClid::FromValue(3);
const DClid kImpostor = DClid::FromValue(7);
constexpr DCloudId kCloud{0x01D2'4A6B'0000'5678};
constexpr uint32_t kShortTimeoutMs = 150;

// With the defaults the client has no identifier and no cloud of its own. The multi-target tests
// pass kOwn, because the sender's own entry in the target list is handled differently from the
// others.
DConmanClient ClientOf(const ScriptedResponder& responder, DClid sender = DClid::Null(),
                       DCloudId cloudId = DCloudId()) {
  DConmanClient client(sender, cloudId);
  client.SetGroupAddress(responder.Group());
  client.SetMulticastInterfaces({LoopbackAddr()});
  return client;
}

// A missing element records a test failure but does not stop the script or the test; the caller
// then goes on with 0.
uint32_t Sequence(DConmanMsg& m) {
  uint32_t sequence = 0;
  EXPECT_TRUE(m.GetU32(true, ELEM_SEQUENCE, &sequence));
  return sequence;
}

uint16_t BufferSize(DConmanMsg& m) {
  uint16_t size = 0;
  EXPECT_TRUE(m.GetU16(true, ELEM_BUFFER_SIZE, &size));
  return size;
}

// Adds no ELEM_STATUS to the standard reply. That is enough for a search, while a change such as
// Leave takes the same reply for a bad response.
std::vector<uint8_t> AnswerFrom(DConmanMsg& request, DClid sender) {
  DConmanMsg reply = StandardReplyTo(request, sender);
  return Datagram(reply);
}

std::vector<uint8_t> StatusAnswerFrom(DConmanMsg& request, DClid sender, uint32_t status) {
  DConmanMsg reply = StandardReplyTo(request, sender);
  reply.AppendU32(ELEM_STATUS, status);
  return Datagram(reply);
}

// Parses the recorded datagrams again and keeps their order, so index 0 is the first one sent.
// Retransmissions are separate entries, which lets the tests count transmissions by the size of
// the result.
std::vector<DConmanMsg> RequestsWithTag(ScriptedResponder& responder, uint16_t tag) {
  std::vector<DConmanMsg> found;
  for (const std::vector<uint8_t>& bytes : responder.Requests()) {
    DConmanMsg request = Readable(bytes);
    if (request.MessageTag() == tag) found.push_back(std::move(request));
  }
  return found;
}

TEST(ClientTest, RepliesToEarlierRequestsAndOfAnotherVersionArePassedOver) {
  // The sequence of the last request answered, where 0 stands for no request yet. The first round
  // therefore gets two replies and the second round three.
  std::atomic<uint32_t> previous{0};
  ScriptedResponder responder([&](DConmanMsg& request) {
    std::vector<std::vector<uint8_t>> out;
    if (previous.load() != 0) {
      DConmanMsg stale = StandardReplyTo(request, kImpostor);
      // Otherwise a well-formed reply to the current request, so the old sequence is the reason to
      // pass it over.
      stale.SetU32(ELEM_SEQUENCE, previous.load());
      out.push_back(Datagram(stale));
    }
    DConmanMsg older = StandardReplyTo(request, kImpostor);
    older.SetU16(ELEM_VERSION, 0x0102);
    out.push_back(Datagram(older));
    // The good answer goes out last. A client that took either of the earlier datagrams would
    // report kImpostor (7) instead of kAnchorA (2).
    out.push_back(AnswerFrom(request, kAnchorA));
    // Stored after the stale reply has been built; stored earlier, that reply would carry the
    // current sequence and be a valid answer.
    previous = Sequence(request);
    return out;
  });
  DConmanClient client = ClientOf(responder);
  // The second round is what brings the stale reply into play, since the script needs an earlier
  // sequence to send one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DClid anchor;
    DNetAddr address;
    ASSERT_EQ(client.FindAnchor("Sales", &anchor, &address), CLSTATUS_SUCCESS);
    EXPECT_EQ(anchor, kAnchorA);
    EXPECT_EQ(address.Form(), responder.Unicast().Form());
  }
  EXPECT_EQ(responder.RequestCount(), 2u) << "one transmission each";
}

// Every anchor that answers one search is taken once, with its instance; the search ends as soon
// as the anchors it expects have answered, and an answer without an identifier is passed over.
TEST(ClientTest, FindAnchorsTakesEveryAnchorThatAnswersOnce) {
  ScriptedResponder responder([](DConmanMsg& request) {
    std::vector<std::vector<uint8_t>> out;
    // The first pair names its type and the braced ones after it take that type. The repeated
    // kAnchorA must be merged and the null sender dropped, which leaves two of the four datagrams:
    // kAnchorA with instance 4 and kAnchorB with instance 5.
    for (const auto& [sender, instance] : {std::pair{kAnchorA, 4u}, {kAnchorA, 4u}, {DClid::Null(), 9u},
                                           {kAnchorB, 5u}}) {
      DConmanMsg reply = StandardReplyTo(request, sender);
      reply.SetU32(ELEM_DIR_INSTANCE, instance);
      out.push_back(Datagram(reply));
    }
    return out;
  });
  DConmanClient client = ClientOf(responder);
  client.SetTimeouts(kShortTimeoutMs, 4);
  std::vector<DConmanClient::AnchorAnswer> answers;
  // An empty expected list gives the search no answer to stop at, so it has to wait for further
  // anchors; the short timeout keeps that wait brief. Up to four transmissions are allowed, but
  // one is enough once anchors have answered.
  ASSERT_EQ(client.FindAnchors("Sales", DClidList(), &answers), CLSTATUS_SUCCESS);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].anchor, kAnchorA);
  EXPECT_EQ(answers[0].instance, 4u);
  EXPECT_EQ(answers[1].anchor, kAnchorB);
  EXPECT_EQ(answers[1].instance, 5u);
  EXPECT_EQ(answers[1].address.Form(), responder.Unicast().Form());

  DClidList expected;
  expected.Append(kAnchorA);
  // The vector still holds the two answers of the first search. A size of 1 afterwards shows both
  // that the call replaces its contents and that kAnchorB's later datagram was not waited for.
  ASSERT_EQ(client.FindAnchors("Sales", expected, &answers), CLSTATUS_SUCCESS);
  ASSERT_EQ(answers.size(), 1u) << "ended at the expected anchor's answer";
  EXPECT_EQ(answers[0].anchor, kAnchorA);
  EXPECT_EQ(RequestsWithTag(responder, CMMSG_FIND_ANCHOR).size(), 2u) << "one transmission each";
}

TEST(ClientTest, NothingButWrongRepliesTimesOutAfterEveryTransmission) {
  ScriptedResponder responder([](DConmanMsg& request) {
    DConmanMsg stale = StandardReplyTo(request, kAnchorA);
    // One past the request's own sequence, so none of the replies ever matches, however often the
    // client transmits.
    stale.SetU32(ELEM_SEQUENCE, Sequence(request) + 1);
    return std::vector<std::vector<uint8_t>>{Datagram(stale)};
  });
  DConmanClient client = ClientOf(responder);
  client.SetTimeouts(kShortTimeoutMs, 4);
  DClid anchor;
  DNetAddr address;
  EXPECT_EQ(client.FindAnchor("Sales", &anchor, &address), CLSTATUS_CMTIMEOUT);
  EXPECT_TRUE(address.IsNull());
  std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_FIND_ANCHOR);
  // Matches the 4 given to SetTimeouts, which counts all transmissions including the first. The
  // wrong replies neither shorten nor extend that number.
  ASSERT_EQ(sent.size(), 4u);
  std::set<uint32_t> sequences;
  for (DConmanMsg& m : sent) sequences.insert(Sequence(m));
  EXPECT_EQ(sequences.size(), 1u) << "retransmissions keep the sequence";
}

// Names(60) runs from WORKSTATION-100 to WORKSTATION-159. Starting at 100 keeps the names at 15
// characters each for counts up to 900, so the size of a list depends on the count alone.
std::vector<std::string> Names(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("WORKSTATION-" + std::to_string(100 + i));
  return names;
}

TEST(ClientTest, AListReplyAskingFor2176BytesIsAskedForAgainWithThatBuffer) {
  const std::vector<std::string> all = Names(60);
  ScriptedResponder responder([&](DConmanMsg& request) {
    DConmanMsg reply = StandardReplyTo(request, kAnchorA);
    // The first request announces 1024 bytes and gets ten names with the demand for 2176. The
    // second announces 2176, which is no longer below the limit, and gets all sixty. A client that
    // asked again with less than 2176 would be sent the short list once more.
    if (BufferSize(request) < 2176) {
      AppendNameList(&reply, std::vector<std::string>(all.begin(), all.begin() + 10));
      reply.SetU16(ELEM_BUFFER_SIZE, 2176);
    } else {
      AppendNameList(&reply, all);
    }
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  });
  DConmanClient client = ClientOf(responder);
  // Handing in the anchor's address lets the client ask it directly, without a FIND_ANCHOR search
  // first.
  DNetAddr anchor = responder.Unicast();
  std::vector<std::string> names;
  uint32_t instance = 0;
  ASSERT_EQ(client.ListNames("Sales", &names, &instance, &anchor), CLSTATUS_SUCCESS);
  // Exactly the sixty names of the second reply: the ten that came with the demand for a larger
  // buffer must not be kept in front of them.
  EXPECT_EQ(names, all);
  EXPECT_EQ(instance, 5u);
  std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_LIST_NAMES);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(BufferSize(sent[0]), 1024);
  EXPECT_EQ(BufferSize(sent[1]), 2176);
  EXPECT_NE(Sequence(sent[0]), Sequence(sent[1])) << "a new request, not a retransmission";
}

// An anchor that could not read its whole directory answers a listing with the status of the
// read instead of the list: each listing fails with it and hands back nothing, whatever else the
// reply carries, so that no part is taken for the whole.
TEST(ClientTest, AListingAnsweredWithAStatusFailsWithIt) {
  ScriptedResponder responder([](DConmanMsg& request) {
    DConmanMsg reply = StandardReplyTo(request, kAnchorA);
    // Names and identifiers are both included so that one script serves the three listings below.
    // Each of them finds usable data next to the error and still has to return nothing.
    AppendNameList(&reply, Names(1));
    AppendClidList(&reply, std::vector<DClid>{kAnchorA});
    reply.AppendU32(ELEM_STATUS, CLSTATUS_ILLEGALDIRENT.Code());
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  });
  DConmanClient client = ClientOf(responder);
  DNetAddr anchor = responder.Unicast();
  std::vector<std::string> names;
  DClidList clids;
  uint32_t instance = 0;
  EXPECT_EQ(client.ListNames("Sales", &names, &instance, &anchor), CLSTATUS_ILLEGALDIRENT);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(client.ListClids("Sales", &clids, &instance, &anchor), CLSTATUS_ILLEGALDIRENT);
  EXPECT_TRUE(clids.IsEmpty());
  EXPECT_EQ(client.ListAnchors("Sales", &clids, &instance, &anchor), CLSTATUS_ILLEGALDIRENT);
  EXPECT_TRUE(clids.IsEmpty());
  // The instance stays at its initial 0 as well, so a caller cannot record a directory instance
  // for a listing it never got.
  EXPECT_EQ(instance, 0u);
}

TEST(ClientTest, AReplyTooLargeForTheBufferIsAskedForAgainWithOneThatHoldsIt) {
  ScriptedResponder responder([](DConmanMsg& request) {
    // Built with its own capacity of 4000 to make room for an oversized reply. The script ignores
    // the buffer size the request announces, so the same large datagram answers both requests and
    // it is up to the client to notice that the first one did not fit.
    DConmanMsg big = DConmanMsg::Transmit(4000, ReplyTag(request.MessageTag()), kAnchorA,
                                          Sequence(request));
    big.AppendString(ELEM_CLOUD_NAME, "Sales");
    // Fills the message up to 3000 bytes: what is there already, 4 bytes for the element's header
    // and the rest as content. That is well above the 1024 bytes a first listing request
    // announces.
    big.AppendBytes(99, std::vector<uint8_t>(3000 - big.Bytes().size() - 4, 0));
    return std::vector<std::vector<uint8_t>>{Datagram(big)};
  });
  DConmanClient client = ClientOf(responder);
  client.SetTimeouts(kShortTimeoutMs, 4);
  DNetAddr anchor = responder.Unicast();
  std::vector<std::string> names;
  uint32_t instance = 0;
  EXPECT_EQ(client.ListNames("Sales", &names, &instance, &anchor), CLSTATUS_SUCCESS);
  std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_LIST_NAMES);
  ASSERT_EQ(sent.size(), 2u);
  // Large enough for the 3000-byte reply, so the second answer is taken and no third request
  // follows.
  EXPECT_EQ(BufferSize(sent[1]), 3008);
}

TEST(ClientTest, AResponderAskingForNoMoreThanItGotIsAnOverflow) {
  ScriptedResponder responder([](DConmanMsg& request) {
    DConmanMsg reply = StandardReplyTo(request, kAnchorA);
    // Below the 1024 bytes a first listing request offers. Asking again with 1000 could not bring
    // a longer answer, so the client gives up after one request instead of repeating itself
    // without end.
    reply.SetU16(ELEM_BUFFER_SIZE, 1000);
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  });
  DConmanClient client = ClientOf(responder);
  DNetAddr anchor = responder.Unicast();
  DClidList list;
  uint32_t instance = 0;
  EXPECT_EQ(client.ListClids("Sales", &list, &instance, &anchor), CLSTATUS_CMOVERFLOW);
  EXPECT_EQ(responder.RequestCount(), 1u);
}

// Answers FIND_ANCHOR, and a JOIN busy `busyAnswers` times before taking it.
Script BusyAnchor(int busyAnswers, std::atomic<int>* joins) {
  // The capture copies the pointer, not the counter: the test's own atomic is incremented and must
  // outlive the responder that runs the script.
  return [=](DConmanMsg& request) {
    if (request.MessageTag() == CMMSG_FIND_ANCHOR) {
      return std::vector<std::vector<uint8_t>>{AnswerFrom(request, kAnchorA)};
    }
    // Counts the join before comparing. With busyAnswers at 2, joins one and two are refused and
    // the third falls through to the accepting reply.
    if (++*joins <= busyAnswers) {
      return std::vector<std::vector<uint8_t>>{
          StatusAnswerFrom(request, kAnchorA, CLSTATUS_NODEDIR_BUSY.Code())};
    }
    DConmanMsg reply = StandardReplyTo(request, kAnchorA);
    reply.AppendU32(ELEM_STATUS, 0);
    reply.AppendCloudId(ELEM_CLOUD_ID, kCloud);
    DNodeFacts facts;
    facts.SetNodeName("PC9");
    facts.SetClid(DClid::FromValue(9));
    reply.AppendFacts(ELEM_NODE_FACTS, facts);
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  };
}

TEST(ClientTest, AnAnchorBusyThirtyTimesEndsTheJoinBusy) {
  std::atomic<int> joins{0};
  // 1000 busy answers lie far beyond the client's limit of 30 tries, so it is the client and not
  // the script that ends the exchange.
  ScriptedResponder responder(BusyAnchor(1000, &joins));
  DConmanClient client = ClientOf(responder);
  client.SetBusyPause(1);
  DNodeFacts facts;
  DCloudId cloudId;
  DNetAddr anchor;
  EXPECT_EQ(client.Join("Sales", 3, &facts, &cloudId, &anchor), CLSTATUS_NODEDIR_BUSY);
  EXPECT_EQ(RequestsWithTag(responder, CMMSG_JOIN).size(), 30u);
  EXPECT_EQ(RequestsWithTag(responder, CMMSG_FIND_ANCHOR).size(), 30u)
      << "found once, then again after every busy answer but the last";
}

TEST(ClientTest, AJoinTakenAfterBusyAnswersReturnsTheFactsAndTheCloud) {
  std::atomic<int> joins{0};
  ScriptedResponder responder(BusyAnchor(2, &joins));
  DConmanClient client = ClientOf(responder);
  client.SetBusyPause(1);
  DNodeFacts facts;
  DCloudId cloudId;
  DNetAddr anchor;
  // 300 does not fit in one byte, so this also shows that the votes travel as a full 16-bit value
  // and are not cut down on the way.
  ASSERT_EQ(client.Join("Sales", 300, &facts, &cloudId, &anchor), CLSTATUS_SUCCESS);
  EXPECT_EQ(facts.NodeName(), "PC9");
  EXPECT_EQ(cloudId, kCloud);
  std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_JOIN);
  ASSERT_EQ(sent.size(), 3u);
  uint16_t votes = 0, type = 0xFFFF;
  EXPECT_TRUE(sent[0].GetU16(true, ELEM_VOTES, &votes));
  EXPECT_EQ(votes, 300) << "the anchor caps the votes, not the requester";
  EXPECT_TRUE(sent[0].GetU16(true, ELEM_NODE_TYPE, &type));
}

// The anchor is searched for again after a busy answer; when none answers any more, there is no
// one to ask and the search's own failure ends the change.
TEST(ClientTest, NoAnchorFoundAfterABusyAnswerEndsTheChangeWithTheSearchsFailure) {
  std::atomic<int> finds{0};
  ScriptedResponder responder([&finds](DConmanMsg& request) {
    if (request.MessageTag() != CMMSG_FIND_ANCHOR) {
      return std::vector<std::vector<uint8_t>>{
          StatusAnswerFrom(request, kAnchorA, CLSTATUS_NODEDIR_BUSY.Code())};
    }
    // The first search is answered and any later one meets silence. An empty vector means that no
    // datagram is sent.
    if (++finds > 1) return std::vector<std::vector<uint8_t>>{};
    return std::vector<std::vector<uint8_t>>{AnswerFrom(request, kAnchorA)};
  });
  DConmanClient client = ClientOf(responder);
  // Two transmissions per search make the count below 3: one that is answered at the start, then
  // two that are not after the busy answer.
  client.SetTimeouts(kShortTimeoutMs, 2);
  client.SetBusyPause(1);
  DNetAddr anchor;
  // The timeout of the second search replaces the busy status that led to it, so the caller learns
  // that no anchor is left and not that one was busy.
  EXPECT_EQ(client.Leave("Sales", &anchor), CLSTATUS_CMTIMEOUT);
  EXPECT_EQ(RequestsWithTag(responder, CMMSG_LEAVE).size(), 1u);
  EXPECT_EQ(RequestsWithTag(responder, CMMSG_FIND_ANCHOR).size(), 3u) << "found, then sought twice";
  EXPECT_TRUE(anchor.IsNull());
}

TEST(ClientTest, AChangeAnsweredWithoutAStatusIsABadResponse) {
  ScriptedResponder responder(
      [](DConmanMsg& request) { return std::vector<std::vector<uint8_t>>{AnswerFrom(request, kAnchorA)}; });
  DConmanClient client = ClientOf(responder);
  DNetAddr anchor = responder.Unicast();
  // The answer is right in every other respect. A missing status must not be read as 0, or a
  // change nobody confirmed would be reported as done.
  EXPECT_EQ(client.Leave("Sales", &anchor), CLSTATUS_BADNETRESP);
  DNodeFacts facts;
  EXPECT_EQ(client.SetAnchor("Sales", -1, &facts, &anchor), CLSTATUS_BADNETRESP);
}

// The anchors in `answering` answer a multi-target request naming them, with their status.
Script Anchors(std::map<uint32_t, uint32_t> answering) {
  // One request yields one reply per listed target found in the map, in the order of the target
  // list. The keys are identifier values, 2 for kAnchorA and 3 for kAnchorB; the values are the
  // statuses to send, with 0 for acceptance. A target without an entry stays silent.
  return [=](DConmanMsg& request) {
    DClidList targets;
    EXPECT_TRUE(request.GetClids(true, ELEM_TARGETS, &targets));
    std::vector<std::vector<uint8_t>> out;
    for (const DClid target : targets) {
      const auto it = answering.find(target.Value());
      if (it != answering.end()) out.push_back(StatusAnswerFrom(request, target, it->second));
    }
    return out;
  };
}

// Carries neither targets nor a real sequence. MultiTargetRequest takes the message by pointer and
// completes it, so each case starts from a fresh one.
DConmanMsg Prepare() {
  DConmanMsg prepare =
      DConmanMsg::Transmit(kUpdateCapacity, CMMSG_UPDATE_PREPARE, kOwn, kSequencePlaceholder);
  prepare.AppendString(ELEM_CLOUD_NAME, "Sales");
  return prepare;
}

DClidList ListOf(std::initializer_list<DClid> clids) {
  DClidList list;
  for (const DClid clid : clids) list.Append(clid);
  return list;
}

TEST(ClientTest, MultiTargetRequests) {
  struct Case {
    const char* what;
    std::map<uint32_t, uint32_t> answering;
    bool stopOnError;
    ClStatus result;
    uint32_t ackCount;
    size_t transmissions;
  };
  const uint32_t busy = CLSTATUS_NODEDIR_BUSY.Code();  // as the anchors put it on the wire
  // The acknowledgement count includes the sender when it is in the list: both anchors accepting
  // gives 1 + 2 = 3, and one silent anchor gives 2. With stop on error, kAnchorA's refusal comes
  // first and ends the request before kAnchorB's acceptance is counted, which leaves 1. Carrying
  // on counts that acceptance and gives 2.
  const Case cases[] = {
      {"both answer", {{2, 0}, {3, 0}}, true, CLSTATUS_SUCCESS, 3, 1},
      {"one never answers", {{2, 0}}, true, CLSTATUS_CMTIMEOUT, 2, 4},
      {"one refuses, stop on error", {{2, busy}, {3, 0}}, true, CLSTATUS_REJECTED, 1, 1},
      {"one refuses, carry on", {{2, busy}, {3, 0}}, false, CLSTATUS_SUCCESS, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedResponder responder(Anchors(c.answering));
    // No busy repeat window is set here, so a busy answer counts as a refusal at once and those
    // cases need a single transmission.
    DConmanClient client = ClientOf(responder, kOwn, kCloud);
    client.SetTimeouts(kShortTimeoutMs, 4);
    DConmanMsg prepare = Prepare();
    // 99 is no expected result in the table, so a call that left the count untouched would fail
    // the comparison.
    uint32_t ackCount = 99;
    std::optional<DConmanMsg> refusal;
    EXPECT_EQ(client.MultiTargetRequest(&prepare, ListOf({kOwn, kAnchorA, kAnchorB}), &ackCount, c.stopOnError, &refusal,
                                        ReplyTag(CMMSG_UPDATE_PREPARE)),
              c.result);
    EXPECT_EQ(ackCount, c.ackCount);
    std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_UPDATE_PREPARE);
    ASSERT_EQ(sent.size(), c.transmissions);
    DClidList first;
    ASSERT_TRUE(sent[0].GetClids(true, ELEM_TARGETS, &first));
    EXPECT_EQ(first, ListOf({kAnchorA, kAnchorB})) << "the sender is not asked";
    // The refusal handed back is the refusing anchor's own reply, from which the caller can read
    // why it refused; the returned status says no more than that someone did.
    if (c.result == CLSTATUS_REJECTED) {
      ASSERT_TRUE(refusal);
      uint32_t status = 0;
      EXPECT_TRUE(refusal->GetU32(true, ELEM_STATUS, &status));
      EXPECT_EQ(status, busy);
    }
    // The case with a silent anchor is the one that gets here, and it has exactly four
    // transmissions, so index 3 exists.
    if (c.transmissions > 1) {
      DClidList later;
      ASSERT_TRUE(sent[1].GetClids(true, ELEM_TARGETS, &later));
      EXPECT_EQ(later.Size(), 1u);
      EXPECT_EQ(later[0], kAnchorB) << "only those still silent";
      EXPECT_EQ(Sequence(sent[0]), Sequence(sent[3])) << "one sequence for every pass";
    }
  }
}

// With a busy repeat window, a target that answers busy is asked again, with the same sequence,
// until it accepts or the window has closed; the others are not asked again once they accepted.
TEST(ClientTest, ABusyTargetIsAskedAgainWithinTheWindowBeforeItsRefusalCounts) {
  struct Case {
    const char* what;
    int busyAnswers;  // of kAnchorA, before it accepts
    uint32_t windowMs;
    ClStatus result;
    uint32_t ackCount;
  };
  // In the first case the window is far longer than needed, so the answers decide: three busy ones
  // and an acceptance make four requests. In the second the anchor never accepts and the 150 ms
  // window decides. The count there is 2, the sender and kAnchorB, because kAnchorB had accepted
  // before the refusal became final.
  const Case cases[] = {
      {"free again soon", 3, 60'000, CLSTATUS_SUCCESS, 3},
      {"busy beyond the window", 1000, kShortTimeoutMs, CLSTATUS_REJECTED, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> asked{0};
    ScriptedResponder responder([&](DConmanMsg& request) {
      DClidList targets;
      EXPECT_TRUE(request.GetClids(true, ELEM_TARGETS, &targets));
      std::vector<std::vector<uint8_t>> out;
      // Lookup gives a position, or a negative value when the identifier is absent, so 0 is a hit.
      // Each anchor answers if the request names it, which keeps kAnchorB quiet in the repeats and
      // counts the requests that reach kAnchorA.
      if (targets.Lookup(kAnchorA) >= 0) {
        const bool busy = ++asked <= c.busyAnswers;
        out.push_back(StatusAnswerFrom(request, kAnchorA, busy ? CLSTATUS_NODEDIR_BUSY.Code() : 0));
      }
      if (targets.Lookup(kAnchorB) >= 0) out.push_back(StatusAnswerFrom(request, kAnchorB, 0));
      return out;
    });
    DConmanClient client = ClientOf(responder, kOwn, kCloud);
    client.SetTimeouts(kShortTimeoutMs, 4);
    client.SetBusyRepeatWindow(c.windowMs);
    DConmanMsg prepare = Prepare();
    uint32_t ackCount = 99;
    std::optional<DConmanMsg> refusal;
    EXPECT_EQ(client.MultiTargetRequest(&prepare, ListOf({kOwn, kAnchorA, kAnchorB}), &ackCount,
                                        true, &refusal, ReplyTag(CMMSG_UPDATE_PREPARE)),
              c.result);
    EXPECT_EQ(ackCount, c.ackCount);
    std::vector<DConmanMsg> sent = RequestsWithTag(responder, CMMSG_UPDATE_PREPARE);
    ASSERT_GE(sent.size(), 2u);
    // Skips the first request, which names both anchors. The assertion above makes sure that at
    // least one repeat is left to look at.
    for (DConmanMsg& again : std::span(sent).subspan(1)) {
      DClidList targets;
      ASSERT_TRUE(again.GetClids(true, ELEM_TARGETS, &targets));
      EXPECT_EQ(targets, ListOf({kAnchorA})) << "only the busy target is asked again";
      EXPECT_EQ(Sequence(again), Sequence(sent[0]));
    }
    if (c.result == CLSTATUS_SUCCESS) {
      EXPECT_EQ(sent.size(), 4u);
    } else {
      ASSERT_TRUE(refusal);
      uint32_t status = 0;
      EXPECT_TRUE(refusal->GetU32(true, ELEM_STATUS, &status));
      EXPECT_EQ(status, CLSTATUS_NODEDIR_BUSY.Code());
      // The pauses start at 25 ms and double: within 150 ms the target is asked three times more.
      EXPECT_LE(sent.size(), 5u) << "the pauses grow";
    }
  }
}

// Answers of a multi-target request count only from senders the caller trusts at the address
// they came from.
TEST(ClientTest, AMultiTargetAnswerThatFailsTheSenderCheckIsPassedOver) {
  ScriptedResponder responder(Anchors({{2, 0}, {3, 0}}));
  DConmanClient client = ClientOf(responder, kOwn, kCloud);
  client.SetTimeouts(kShortTimeoutMs, 2);
  // Both anchors answer from the responder's one address, so the address condition holds for both
  // and the identifier is what rules out kAnchorB. Its answers are then treated as silence, and
  // the request times out after its two transmissions.
  client.SetSenderCheck([&](DClid sender, const DNetAddr& source) {
    return sender == kAnchorA && source == responder.Unicast();
  });
  DConmanMsg prepare = Prepare();
  uint32_t ackCount = 0;
  std::optional<DConmanMsg> refusal;
  EXPECT_EQ(client.MultiTargetRequest(&prepare, ListOf({kAnchorA, kAnchorB}), &ackCount, true,
                                      &refusal, ReplyTag(CMMSG_UPDATE_PREPARE)),
            CLSTATUS_CMTIMEOUT);
  // The target list leaves out kOwn here, so nothing is added for the sender and the count is that
  // of the accepted answers alone.
  EXPECT_EQ(ackCount, 1u) << "kAnchorA only";
}

// A request sent to one anchor is answered by that anchor: an answer from elsewhere, even with
// the right sequence, is passed over.
TEST(ClientTest, AnAnswerFromAnotherAddressThanTheRequestWentToIsPassedOver) {
  LoopbackPeer anchor;
  LoopbackPeer elsewhere(Ipv4Bytes{127, 0, 0, 3});
  DConmanClient client(kOwn, kCloud);
  // The call blocks until it is answered, so it runs on a thread of its own while the test plays
  // the anchor. The future is declared after the client and the peers it refers to; if the
  // assertion below ends the test early, its destructor waits for the call to finish before they
  // are destroyed.
  std::future<ClStatus> asked = std::async(std::launch::async, [&] {
    DNetAddr at = anchor.Address();
    DNodeFacts facts;
    const ClStatus status = client.GetFactsByName("Sales", "NODEB", &facts, &at);
    // Turns success with the wrong name into a failure. Had the client taken the facts named
    // FORGED, the call itself would still succeed, and the status alone would not show it.
    return status.IsSuccess() && facts.NodeName() != "NODEB" ? CLSTATUS_BADNETRESP : status;
  });
  DNetAddr clientAt;
  // Also yields the address the client sent from, which both answers must go to in order to reach
  // it.
  std::optional<DConmanMsg> request = anchor.Receive(kReplyDeadline, &clientAt);
  ASSERT_TRUE(request);
  const auto factsAnswer = [&](DClid sender, const char* name) {
    DNodeFacts facts;
    facts.SetNodeName(name);
    // Both answers are built from the same request and so both carry its sequence. What sets them
    // apart for the client is the address they come from.
    DConmanMsg answer = StandardReplyTo(*request, sender);
    answer.AppendU32(ELEM_STATUS, 0);
    answer.AppendFacts(ELEM_NODE_FACTS, facts);
    return answer;
  };
  DConmanMsg forgery = factsAnswer(kImpostor, "FORGED");
  // Sent ahead of the genuine answer, so that a client matching on the sequence alone would meet
  // this one first.
  elsewhere.Send(forgery, clientAt);
  DConmanMsg genuine = factsAnswer(kAnchorA, "NODEB");
  anchor.Send(genuine, clientAt);
  EXPECT_EQ(asked.get(), CLSTATUS_SUCCESS) << "the forged facts were taken";
}

TEST(ClientTest, ItsOwnChecksComeBeforeAnyDatagram) {
  // Answers nothing, so a call that did transmit would show up in the request count and end with a
  // different status.
  ScriptedResponder responder([](DConmanMsg&) { return std::vector<std::vector<uint8_t>>{}; });
  DConmanClient client = ClientOf(responder);
  DClid clid;
  DNetAddr anchor;
  DNodeFacts facts;
  DCloudId cloudId;
  std::vector<std::string> names;
  uint32_t instance = 0;
  EXPECT_EQ(client.FindAnchor("", &clid, &anchor), CLSTATUS_CLOUDNAME_REQUIRED);
  EXPECT_EQ(client.LookupSelf("", &facts, &cloudId, &clid, &anchor), CLSTATUS_CLOUDNAME_REQUIRED);
  EXPECT_EQ(client.ListNames("", &names, &instance, &anchor), CLSTATUS_CLOUDNAME_REQUIRED);
  // The cloud name is valid here, so the check gets as far as the empty node name and reports that
  // one.
  EXPECT_EQ(client.GetFactsByName("Sales", "", &facts, &anchor), CLSTATUS_NODENAME_REQUIRED);
  EXPECT_EQ(responder.RequestCount(), 0u);
}

TEST(ClientTest, NamesAtTheirLimitsStillMakeARequest) {
  ScriptedResponder responder(
      [](DConmanMsg& request) { return std::vector<std::vector<uint8_t>>{AnswerFrom(request, kAnchorA)}; });
  DConmanClient client = ClientOf(responder, kOwn, kCloud);
  const std::string longest(MAX_CLOUDNAME_LENGTH, 'C');
  DClid anchor;
  DNetAddr address;
  ASSERT_EQ(client.FindAnchor(longest, &anchor, &address), CLSTATUS_SUCCESS);
  DConmanMsg sent = Readable(responder.Requests().at(0));
  std::string cloud, program;
  DCloudId cloudId;
  EXPECT_TRUE(sent.GetString(true, ELEM_CLOUD_NAME, 30, &cloud));
  EXPECT_EQ(cloud, longest);
  EXPECT_TRUE(sent.GetCloudId(true, ELEM_CLOUD_ID, &cloudId));
  EXPECT_EQ(cloudId, kCloud);
  EXPECT_TRUE(sent.GetString(true, ELEM_PROGRAM_NAME, 31, &program));
  // The test never sets a program name; the client adds that of the running program to the request
  // by itself.
  EXPECT_EQ(program, "client_engine_test");
  EXPECT_GT(sent.Bytes().size(), 150u);
}

// Replies to LOOKUP_SELF with the given cloud name, identifier and seen address.
Script LookupAnswer(const char* cloud, DCloudId cloudId, bool withFacts) {
  return [=](DConmanMsg& request) {
    DConmanMsg reply = StandardReplyTo(request, kAnchorA);
    // Removes the cloud name of the standard reply so that the case's own name is the one the
    // client reads.
    reply.TruncateAt(ELEM_CLOUD_NAME);
    reply.AppendString(ELEM_CLOUD_NAME, cloud);
    DNodeFacts facts;
    facts.SetNodeName("PC9");
    facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, 9}, 7317));
    if (withFacts) reply.AppendFacts(ELEM_NODE_FACTS, facts);
    reply.AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, {198, 51, 100, 9}, 4000));
    reply.AppendCloudId(ELEM_CLOUD_ID, cloudId);
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  };
}

TEST(ClientTest, LookupSelfChecksTheAnswer) {
  struct Case {
    const char* what;
    const char* cloud;
    DCloudId cloudId;
    bool withFacts;
    ClStatus result;
  };
  // The first case succeeds although "sales" is not spelled like "Sales", so the names are
  // compared without regard to case. Its cloud identifier, 1, is not the client's kCloud, which is
  // why the differing address leads to no further request. The other two use the right identifier
  // and fail on the name and on the missing facts.
  const Case cases[] = {
      {"another cloud's anchor: no correction", "sales", DCloudId(1), true, CLSTATUS_SUCCESS},
      {"the answer of another cloud name", "Marketing", kCloud, true, CLSTATUS_BADNETRESP},
      {"an answer without facts", "Sales", kCloud, false, CLSTATUS_BADNETRESP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedResponder responder(LookupAnswer(c.cloud, c.cloudId, c.withFacts));
    DConmanClient client = ClientOf(responder, DClid::Null(), kCloud);
    DNodeFacts facts;
    DCloudId cloudId;
    DClid responderClid;
    DNetAddr responderAddr;
    EXPECT_EQ(client.LookupSelf("Sales", &facts, &cloudId, &responderClid, &responderAddr),
              c.result);
    // Holds for the failing cases too: the caller learns which anchor gave the unusable answer.
    EXPECT_EQ(responderClid, kAnchorA);
    EXPECT_EQ(responder.RequestCount(), 1u) << "no address change asked for";
  }
}

}  // namespace
}  // namespace testmsg
