// DRequestProcessor: what the request thread does with each received message, by this node's role
// in directory updates. Idle (ROLE_PEON) it answers the read-only requests from the directory and,
// on a node that keeps no directory, applies change notices; the update roles begin and end
// around Handle, their steps living with the update protocol.
// Owned by the Request thread.
#pragma once

#include <cstdint>
#include <optional>

#include "cloud/netaddr.h"
#include "messaging/directory_view.h"
#include "messaging/protocol.h"

// A node's role in directory updates.
enum : uint32_t {
  ROLE_COORDINATOR = 0,          // carries out an update it accepted (within one work item)
  ROLE_SUBORDINATE = 1,          // answered a prepare; waits for the notice or the abort
  ROLE_SUBORDINATE_WANNABE = 2,  // checks a prepare it accepted (within one work item)
  ROLE_PEON = 3,                 // idle; the only role of a non-anchor
};

class DRequestProcessor {
 public:
  // Borrows `directory` for the processor's lifetime.
  explicit DRequestProcessor(DDirectoryView* directory) : m_directory(directory) {}

  // One received message from `source`, handled by the current role.
  void Process(DConmanMsg& message, const DNetAddr& source);
  // Directory synchronisation brought this subordinate up to date: it waits no longer.
  void ReleaseSubordinate();
  // Between work items an anchor is never coordinator and a non-anchor is always idle; a
  // program error otherwise.
  void CheckRoleInvariant() const;
  uint32_t Role() const { return m_nodeRole; }

 private:
  void Handle(DConmanMsg& message, const DNetAddr& source);
  void HandleAsPeon(DConmanMsg& message, const DNetAddr& source);
  void Reset();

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
  uint32_t m_nodeRole = ROLE_PEON;
};
