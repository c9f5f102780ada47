// The request processor's side of a client's directory change: reading the request, answering
// a repeat from the duplicate-request memory, and accepting it as the update's coordinator.
#include <string>

#include "messaging/send.h"
#include "node/globals.h"
#include "service/status.h"
#include "update/update_processor.h"
#include "wire/reply.h"

struct DUpdateProcessor::ClientRequest {
  uint32_t command = COMMAND_NONE;
  std::string name;
  uint32_t sequence = 0;
  bool anchor = false;
  uint32_t votes = 0;  // capped at 255
  uint32_t type = NODE_TYPE_UNKNOWN;
};

namespace {

// The statuses whose replies carry the node's facts.
bool CarriesFacts(ClStatus status) {
  return status == CLSTATUS_SUCCESS || status == CLSTATUS_ALREADYMEMBER ||
         status == CLSTATUS_ALREADYMEMBERDA || status == CLSTATUS_ALREADYMEMBERDP;
}

}  // namespace

// A request this node cannot serve now still gets the status of a repeat it already served; one
// it cannot serve while its registry cannot be written gets the registry's error, which the
// requester does not retry as it retries a busy directory.
void DUpdateProcessor::OnUpdateRequest(DConmanMsg& request, const DNetAddr& source, bool idle) {
  const DNodeIdentity self = NodeIdentity();
  std::optional<DConmanMsg> reply =
      BuildReply(request, self.facts.Clid(), self.cloudName, m_store.CurrentInstance());
  if (!reply) return;
  ClientRequest client;
  client.command = CommandOfRequest(request.MessageTag());
  if (!ReadClientRequest(request, &client)) {
    return SendFinalReply(*reply, client.command, CLSTATUS_CONMANMSG_FORMAT, std::nullopt,
                          client.name, source);
  }
  const DDuplicateMemory::Request key{client.sequence, client.command, source, client.name};
  if (const std::optional<ClStatus> recorded = m_list.Find(key)) {
    return SendFinalReply(*reply, client.command, *recorded, std::nullopt, client.name, source);
  }
  ClStatus refusal = CLSTATUS_NODEDIR_BUSY;
  if (!idle || !m_store.TryLock(&refusal)) {
    return SendFinalReply(*reply, client.command, refusal, std::nullopt, client.name, source);
  }
  BecomeCoordinator(request, std::move(reply), client, source);
}

// False without a node name. A join asks for an anchor by carrying votes, and says its node type;
// a change of the anchor role asks for an anchor the same way.
bool DUpdateProcessor::ReadClientRequest(DConmanMsg& request, ClientRequest* out) {
  if (!request.GetString(true, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &out->name)) return false;
  if (!request.GetU32(true, ELEM_SEQUENCE, &out->sequence)) out->sequence = 0;
  if (out->command != COMMAND_ADD_NODE && out->command != COMMAND_CHANGE_ANCHOR) return true;
  uint16_t votes = 0;
  out->anchor = request.GetU16(true, ELEM_VOTES, &votes);
  out->votes = out->anchor ? ClampVoteCount(votes) : 0;
  uint16_t type = 0;
  if (out->command == COMMAND_ADD_NODE && request.GetU16(true, ELEM_NODE_TYPE, &type)) {
    out->type = type;
  }
  return true;
}

// The reply waits for the update's outcome; Complete carries the update on.
void DUpdateProcessor::BecomeCoordinator(DConmanMsg& request, std::optional<DConmanMsg> reply,
                                          const ClientRequest& client, const DNetAddr& source) {
  m_nodeRole = ROLE_COORDINATOR;
  m_coordination.Begin();
  m_dbUpdate.m_command = client.command;
  m_dbUpdate.coordinator = g_localFacts.Clid();
  if (!request.GetClid(true, ELEM_SENDER, &m_dbUpdate.requester)) {
    m_dbUpdate.requester = DClid::Null();
  }
  m_dbUpdate.m_facts = FactsOnAcceptance(request, client, source);
  m_dbUpdate.requesterAddr = source;
  m_dbUpdate.sequence = client.sequence;
  m_dbUpdate.m_pResp = std::move(reply);
  m_dbUpdate.m_request = CopyOf(request);
}

// A change starts from the stored entry; a join, and a change whose entry cannot be read or
// changed, from fresh facts without identifiers, which validation then refuses for a change.
DNodeFacts DUpdateProcessor::FactsOnAcceptance(DConmanMsg& request, const ClientRequest& client,
                                                const DNetAddr& source) {
  DNodeFacts stored;
  DNetAddr address;
  switch (client.command) {
    case COMMAND_REMOVE_NODE:
      if (m_store.ReadEntry(client.name, &stored) == CLSTATUS_SUCCESS) return stored;
      break;
    case COMMAND_CHANGE_ADDRESS:
      if (request.GetAddress(true, ELEM_ADDRESS, &address) && address.IsValidNodeAddr() &&
          m_store.ReadEntry(client.name, &stored) == CLSTATUS_SUCCESS) {
        stored.SetNetAddr(DNetAddr::Inet(address.Length(), address.Ip(), stored.NetAddr().Port()));
        return stored;
      }
      break;
    case COMMAND_CHANGE_ANCHOR:
      if (m_store.ReadEntry(client.name, &stored) == CLSTATUS_SUCCESS) {
        stored.SetAnchor(client.anchor);
        stored.SetVotes(client.votes);
        return stored;
      }
      break;
    default:
      break;
  }
  DNodeFacts fresh;
  fresh.SetAnchor(client.anchor);
  fresh.SetNetAddr(source);
  fresh.SetNodeName(client.name);
  fresh.SetType(client.type);
  fresh.SetVotes(client.votes);
  return fresh;
}

void DUpdateProcessor::SendFinalReply(DConmanMsg& reply, uint32_t command, ClStatus status,
                                       const std::optional<DNodeFacts>& facts,
                                       const std::string& name, const DNetAddr& to) {
  reply.AppendU32(ELEM_STATUS, status.Code());
  reply.SetU32(ELEM_DIR_INSTANCE, m_store.CurrentInstance());
  if (CarriesFacts(status) && command != COMMAND_REMOVE_NODE) {
    if (command == COMMAND_ADD_NODE) reply.AppendCloudId(ELEM_CLOUD_ID, g_cloudId.Get());
    DNodeFacts entry;
    if (facts) {
      reply.AppendFacts(ELEM_NODE_FACTS, *facts);
    } else if (m_store.ReadEntry(name, &entry) == CLSTATUS_SUCCESS) {
      entry.SetDbInstance(m_store.CurrentInstance());
      reply.AppendFacts(ELEM_NODE_FACTS, entry);
    }
  }
  SendReply(reply, to);
}
