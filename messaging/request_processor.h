// DRequestProcessor: what the request thread does with each received message. The messages of
// directory updates, and every message while this node waits as a subordinate, go to the update
// roles; the rest are the read-only requests, answered from the directory, and the change notices
// that a node keeping no directory of its own applies. Prepares, aborts and notices are served
// only when they come from an anchor of the directory at its recorded address.
// Owned by the Request thread.
#pragma once

#include <memory>
#include <optional>

#include "messaging/directory_view.h"
#include "messaging/untrusted_senders.h"
#include "messaging/update_roles.h"
#include "node/netaddr.h"
#include "wire/protocol.h"

class DRequestProcessor {
 public:
  // Borrows `directory` for the read-only answers, for the processor's lifetime; `updates` (null
  // on a node that takes no part in updates) is owned.
  DRequestProcessor(DDirectoryView* directory, std::unique_ptr<DUpdateRoles> updates);

  // One received message from `source`, served whole within the caller's work item.
  void Process(DConmanMsg& message, const DNetAddr& source);
  void ReleaseSubordinate();
  void CheckRoleInvariant() const;

 private:
  bool FromTrustedAnchor(DConmanMsg& message, const DNetAddr& source);
  void Answer(DConmanMsg& message, const DNetAddr& source);

  // The read-only requests; each answers the request's source, or stays silent.
  void AnswerLookupSelf(DConmanMsg& request, const DNetAddr& source);
  void AnswerFindAnchor(DConmanMsg& request, const DNetAddr& source);
  void AnswerListClids(DConmanMsg& request, const DNetAddr& source, bool anchorsOnly);
  void AnswerListNames(DConmanMsg& request, const DNetAddr& source);
  void AnswerGetFacts(DConmanMsg& request, const DNetAddr& source);
  void SendFacts(DConmanMsg& request, DNodeFacts facts, const DNetAddr& source);
  // A notice of this cloud reaches the directory of a node that keeps none in its registry.
  void TakeNotice(DConmanMsg& notice);

  std::optional<DConmanMsg> StandardReply(DConmanMsg& request);

  DDirectoryView* m_directory;
  std::unique_ptr<DUpdateRoles> m_updates;
  DUntrustedSenders m_untrusted;
};
