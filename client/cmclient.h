// DConmanClient: the requesting side of the protocol: finds an anchor by multicast, asks one
// anchor for lists, facts and directory changes (again while it is busy), and asks several
// anchors at once. Every exchange retransmits until the reply with its sequence comes and grows
// its receive buffer when a reply does not fit. A request sent to one address is answered only
// from that address; what comes from elsewhere is passed over, as a forgery would be.
// Thread-compatible: callers synchronise (one object per task and thread, each with its socket).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_channel.h"
#include "client/exchange_hooks.h"
#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"
#include "service/status_type.h"
#include "wire/protocol.h"

class DConmanClient final {
 public:
  static constexpr uint32_t kDefaultReceiveTimeoutMs = 2000;
  static constexpr uint32_t kDefaultTransmissions = 4;
  static constexpr uint32_t kDefaultBusyPauseMs = 2000;
  // Most busy answers last a few milliseconds (an anchor that waits for another's update, or a
  // coordinator that gives way to another): the first pause is short.
  static constexpr uint32_t kFirstBusyPauseMs = 100;
  // A directory change is asked for at most this often while the anchor answers busy.
  static constexpr uint32_t kMaxBusyExchanges = 30;
  // The receive buffer asked for first; replies say when they need more.
  static constexpr uint32_t kFirstReplyBuffer = 1000;
  // The first pause before a busy target of a multi-target request is asked again.
  static constexpr uint32_t kFirstBusyRepeatMs = 25;

  // `sender` goes into ELEM_SENDER of every request (null before the node has an identifier);
  // `cloudId` is the cloud the caller believes in (null when unknown). The group address is the
  // configured "MulticastAddress". `hooks` (null for none) is borrowed for the object's lifetime.
  DConmanClient(DClid sender, DCloudId cloudId,
                const DExchangeHooks* hooks = InstalledExchangeHooks());

  // The wait for a reply after each transmission, and how often a request is sent.
  // REQUIRES: 0 < receiveTimeoutMs < a week.
  void SetTimeouts(uint32_t receiveTimeoutMs, uint32_t transmissions);
  void SetGroupAddress(const DNetAddr& group) { m_group = group; }
  // Multicasts leave from these interface addresses instead of every host address.
  void SetMulticastInterfaces(std::vector<DNetAddr> interfaces);
  // Answers to a multi-target request are taken only from senders that `trusted` accepts at the
  // address the answer came from; without a check, any target's answer is taken.
  using SenderCheck = std::function<bool(DClid sender, const DNetAddr& source)>;
  void SetSenderCheck(SenderCheck trusted) { m_senderCheck = std::move(trusted); }
  // The longest pause before a busy anchor is asked again. The first pause is kFirstBusyPauseMs
  // (or this, when shorter) and each one after a busy answer twice the one before, up to this;
  // each is drawn at random between half and one and a half of its length, so that requesters
  // refused at the same moment come back apart.
  void SetBusyPause(uint32_t pauseMs) { m_busyPauseMs = pauseMs; }
  // A multi-target request asks a target that answers CLSTATUS_NODEDIR_BUSY again (that target
  // alone), after a pause that starts at kFirstBusyRepeatMs and doubles, until `windowMs` after
  // the request's first busy answer; only a busy answer after that counts as a refusal. 0 (the
  // default): a busy answer is a refusal at once.
  // Only the targets that `repeatable` accepts are asked again (all without it).
  void SetBusyRepeatWindow(uint32_t windowMs, std::function<bool(DClid target)> repeatable = {}) {
    m_busyRepeatWindowMs = windowMs;
    m_busyRepeatable = std::move(repeatable);
  }
  // While `stop` is signalled every wait for an answer ends at once, so an operation sends each
  // request once more at most and returns CLSTATUS_CANCELLED. Borrowed for the object's life.
  void SetStopEvent(const platform::Event* stop) { m_channel.SetStopEvent(stop); }

  // The socket error of making the socket, success when it is usable.
  ClStatus StartError() const { return m_channel.StartError(); }
  // Exchanges made by the current operation.
  uint32_t ExchangeCount() const { return m_exchangeCount; }

  // Operations. Each returns success, a CLSTATUS_ code or a socket error. Those that talk to one
  // anchor first find one by FindAnchor when *anchor is empty, and keep the address found there.

  // The anchor that answers first: its identifier (null when it gave none) and address.
  ClStatus FindAnchor(std::string_view cloudName, DClid* anchor, DNetAddr* anchorAddr);
  // Every anchor that answers one search within a receive time-out (less once each of
  // `expected` has answered), in the order they answered; the search is sent again while none
  // has. Answers without an identifier are passed over, as is a second one from the same anchor.
  struct AnchorAnswer {
    DClid anchor;
    DNetAddr address;
    uint32_t instance = 0;  // its directory instance
  };
  ClStatus FindAnchors(std::string_view cloudName, const DClidList& expected,
                       std::vector<AnchorAnswer>* answers);
  // This computer's own entry, the cloud identifier and who answered. A non-anchor seen from
  // another address of this host has its recorded address changed through the responder.
  ClStatus LookupSelf(std::string_view cloudName, DNodeFacts* facts, DCloudId* cloudId,
                      DClid* responder, DNetAddr* responderAddr);
  // The lists fail with the anchor's status when it could not read its whole directory.
  ClStatus ListAnchors(std::string_view cloudName, DClidList* list, uint32_t* instance,
                       DNetAddr* anchor);
  ClStatus ListClids(std::string_view cloudName, DClidList* list, uint32_t* instance,
                     DNetAddr* anchor);
  ClStatus ListNames(std::string_view cloudName, std::vector<std::string>* names,
                     uint32_t* instance, DNetAddr* anchor);
  ClStatus GetFactsByName(std::string_view cloudName, std::string_view nodeName,
                          DNodeFacts* facts, DNetAddr* anchor);
  ClStatus GetFactsByClid(std::string_view cloudName, DClid clid, DNodeFacts* facts,
                          DNetAddr* anchor);
  // Directory changes for this computer; `votes` < 0 asks for a non-anchor. The result is the
  // anchor's status; facts (and for a join the cloud identifier) come with the success statuses.
  ClStatus Join(std::string_view cloudName, int votes, DNodeFacts* facts, DCloudId* cloudId,
                DNetAddr* anchor);
  ClStatus Leave(std::string_view cloudName, DNetAddr* anchor);
  ClStatus ChangeAddress(std::string_view cloudName, const DNetAddr& newAddr, DNodeFacts* facts,
                         DNetAddr* anchor);
  ClStatus SetAnchor(std::string_view cloudName, int votes, DNodeFacts* facts, DNetAddr* anchor);

  // Sends `message` to the group naming `targets` in ELEM_TARGETS until each has answered with
  // `replyTag` or the transmissions are used up. The sender itself counts as having answered.
  // *ackCount: the targets that answered success. With `stopOnError` the first refusal ends it
  // with CLSTATUS_REJECTED, that reply in *firstRefusal. Success when every target answered.
  ClStatus MultiTargetRequest(DConmanMsg* message, const DClidList& targets, uint32_t* ackCount,
                              bool stopOnError, std::optional<DConmanMsg>* firstRefusal,
                              uint16_t replyTag);

 private:
  struct Exchanged;
  struct MultiTarget;

  DConmanMsg BuildRequest(uint16_t tag, std::string_view cloudName,
                          const std::optional<std::string>& nodeName) const;
  DConmanMsg BuildFindAnchor(std::string_view cloudName) const;
  // One pass of FindAnchors: the answers to `sequence` until `deadline` or the last of `expected`.
  void CollectAnchors(uint32_t sequence, uint32_t deadline, const DClidList& expected,
                      std::vector<AnchorAnswer>* answers);
  ClStatus EnsureAnchor(std::string_view cloudName, DNetAddr* anchor);
  ClStatus ListIdentifiers(uint16_t tag, std::string_view cloudName, DClidList* list,
                           uint32_t* instance, DNetAddr* anchor);
  ClStatus GetFacts(DConmanMsg& request, DNodeFacts* facts, DNetAddr* anchor);
  ClStatus ChangeDirectory(DConmanMsg& request, std::string_view cloudName, DNodeFacts* facts,
                           DNetAddr* anchor);
  ClStatus CorrectAddress(std::string_view cloudName, const DNetAddr& seen, DNodeFacts* facts,
                          const DNetAddr& responderAddr);

  // Sends `request` once, or as often and as late as the transmit fault hook asks; the first
  // failing copy ends it.
  ClStatus Transmit(DConmanMsg& request, const DNetAddr& destination);
  // The receive fault hooks and the cut wire: false when they discard `reply`, which may also
  // have been held back for a while.
  bool PassesReceiveHooks(DConmanMsg& reply);

  // One exchange: sends until a reply with `replyTag` and `sequence` arrives in *reply.
  // CLSTATUS_CMOVERFLOW when only one too large for the buffer came (its size in *needed).
  ClStatus Exchange(DConmanMsg& request, const DNetAddr& destination, DConmanMsg* reply,
                    DNetAddr* source, uint16_t replyTag, uint32_t* needed, uint32_t sequence);
  void AwaitReply(DConmanMsg* reply, uint16_t replyTag, uint32_t sequence,
                  const DNetAddr& destination, Exchanged* x);
  static bool Answerable(const DNetAddr& destination, const DNetAddr& from);
  // Exchange with a receive buffer grown until the whole reply fits.
  ClStatus ExchangeGrowing(DConmanMsg& request, const DNetAddr& destination,
                           std::optional<DConmanMsg>* reply, DNetAddr* source);
  // ExchangeGrowing with the anchor, again while it answers busy; *reply holds the last answer
  // whenever it carried a status, which is then the result. When no anchor answers the search
  // after a busy answer, the search's failure is the result.
  ClStatus ExchangeBusyRetry(DConmanMsg& request, std::string_view cloudName, DNetAddr* anchor,
                             std::optional<DConmanMsg>* reply);

  // `message` to the group, naming `targets`.
  ClStatus SendTo(DConmanMsg* message, const DClidList& targets);
  // One pass of a multi-target request: the replies until the deadline. CLSTATUS_REJECTED when
  // a refusal ends it, a send's error when asking a busy target again fails, else success.
  ClStatus CollectReplies(DConmanMsg* message, DConmanMsg* reply, MultiTarget* m,
                          std::optional<DConmanMsg>* firstRefusal);
  // Counts a valid answer of a remaining target; true when it refused.
  bool TakeAnswer(DConmanMsg* reply, size_t length, const DNetAddr& from, MultiTarget* m);
  // A busy answer of `sender` within the repeat window: the target stays, and is asked again
  // after a pause.
  bool RepeatsBusy(DClid sender, uint32_t status, MultiTarget* m);
  // The busy pause of ExchangeBusyRetry after the `busyAnswers`-th busy answer, drawn anew each
  // time.
  uint32_t BusyPause(uint32_t busyAnswers);
  // The time left until `deadline`; 0 once it has passed.
  uint32_t TimeLeft(uint32_t deadline) const;

  DClientChannel m_channel;
  const DExchangeHooks* m_hooks;
  SenderCheck m_senderCheck;
  DClid m_sender;
  DCloudId m_cloudId;
  DNetAddr m_group;
  uint32_t m_rcvTmo = kDefaultReceiveTimeoutMs;
  uint32_t m_transmissions = kDefaultTransmissions;
  uint32_t m_busyPauseMs = kDefaultBusyPauseMs;
  uint32_t m_busyRepeatWindowMs = 0;
  std::function<bool(DClid target)> m_busyRepeatable;
  uint32_t m_exchangeCount = 0;
  std::minstd_rand m_random;
};
