#include "cloud/synch_source.h"

#include <optional>

#include "client/cmclient.h"
#include "client/node_client.h"
#include "cloud/synch_census.h"
#include "node/dirinstance.h"
#include "node/globals.h"
#include "service/status.h"
#include "service/trace.h"

namespace {

uint32_t FurthestInstance(const std::vector<DConmanClient::AnchorAnswer>& answers) {
  uint32_t furthest = BADINSTANCE;
  for (const DConmanClient::AnchorAnswer& answer : answers) {
    if (furthest == BADINSTANCE || InstanceIsAhead(answer.instance, furthest)) furthest = answer.instance;
  }
  return furthest;
}

class DClientSyncSource final : public DSyncSource {
 public:
  DClientSyncSource() : m_self(NodeIdentity()), m_client(m_self.facts.Clid(), m_self.cloudId) {
    ConfineToNodeInterface(&m_client);
  }

  ClStatus ListDirectory(const DClidList& expectedAnchors, DAnchorDirectory* out) override;
  ClStatus GetFacts(std::string_view name, DNodeFacts* out) override;

 private:
  // The copies of the anchors at the furthest instance that could be read whole.
  ClStatus ReadCopies(const std::vector<DConmanClient::AnchorAnswer>& answers, uint32_t furthest,
                      std::vector<DAnchorCopy>* copies);
  ClStatus ReadCopy(const DConmanClient::AnchorAnswer& answer, DAnchorCopy* copy);

  const DNodeIdentity m_self;  // whom the run speaks for, from its start to its end
  DConmanClient m_client;
  std::optional<DAnchorCopy> m_kept;  // the copy of the last listing
};

// The anchors are asked afresh every time: the copy of the last pass may be why it failed.
ClStatus DClientSyncSource::ListDirectory(const DClidList& expectedAnchors, DAnchorDirectory* out) {
  *out = DAnchorDirectory();
  m_kept.reset();
  ClStatus status = m_client.StartError();
  std::vector<DConmanClient::AnchorAnswer> answers;
  if (status == CLSTATUS_SUCCESS) status = m_client.FindAnchors(m_self.cloudName.Text(), expectedAnchors, &answers);
  if (status != CLSTATUS_SUCCESS) return status;
  const uint32_t furthest = FurthestInstance(answers);
  if (furthest == BADINSTANCE) {
    out->anchor = answers.front().anchor;  // none has a directory to give
    return CLSTATUS_SUCCESS;
  }
  std::vector<DAnchorCopy> copies;
  status = ReadCopies(answers, furthest, &copies);
  const DAnchorCopy* kept = ChooseCopy(copies);
  if (kept == nullptr) return status;
  Trace("directory sync: %zu anchors answered, %zu copies read at %u, kept %s's (%016llx)",
        answers.size(), copies.size(), furthest, kept->anchor.ToText().c_str(),
        static_cast<unsigned long long>(kept->digest));
  m_kept = *kept;
  out->anchor = kept->anchor;
  out->instance = kept->instance;
  out->digest = kept->digest;
  for (const DNodeFacts& entry : kept->entries) out->names.emplace_back(entry.NodeName());
  return CLSTATUS_SUCCESS;
}

// The status is that of the last copy that could not be read.
ClStatus DClientSyncSource::ReadCopies(const std::vector<DConmanClient::AnchorAnswer>& answers,
                                       uint32_t furthest, std::vector<DAnchorCopy>* copies) {
  ClStatus status = CLSTATUS_SUCCESS;
  for (const DConmanClient::AnchorAnswer& answer : answers) {
    if (answer.instance != furthest) continue;
    DAnchorCopy copy;
    if (const ClStatus read = ReadCopy(answer, &copy); read != CLSTATUS_SUCCESS) {
      status = read;
      continue;
    }
    copies->push_back(std::move(copy));
  }
  return status;
}

// A copy that moves on while it is read is not one copy: CLSTATUS_RETRY.
ClStatus DClientSyncSource::ReadCopy(const DConmanClient::AnchorAnswer& answer, DAnchorCopy* copy) {
  std::vector<std::string> names;
  DNetAddr address = answer.address;
  ClStatus status = m_client.ListNames(m_self.cloudName.Text(), &names, &copy->instance, &address);
  if (status != CLSTATUS_SUCCESS) return status;
  if (copy->instance != answer.instance) return CLSTATUS_RETRY;
  if (names.size() > DClid::GROUP_SIZE) return CLSTATUS_DIRFULL;
  for (const std::string& name : names) {
    DNodeFacts facts;
    status = m_client.GetFactsByName(m_self.cloudName.Text(), name, &facts, &address);
    if (status != CLSTATUS_SUCCESS) return status;
    if (facts.DbInstance() != copy->instance) return CLSTATUS_RETRY;
    copy->entries.push_back(facts);
  }
  copy->anchor = answer.anchor;
  copy->address = answer.address;
  copy->digest = DirectoryDigest(copy->entries);
  return CLSTATUS_SUCCESS;
}

ClStatus DClientSyncSource::GetFacts(std::string_view name, DNodeFacts* out) {
  if (!m_kept) return CLSTATUS_UNKNOWN_NODE;
  for (const DNodeFacts& entry : m_kept->entries) {
    if (entry.NodeName() == name) {
      *out = entry;
      return CLSTATUS_SUCCESS;
    }
  }
  return CLSTATUS_UNKNOWN_NODE;
}

}  // namespace

std::unique_ptr<DSyncSource> MakeClientSyncSource() { return std::make_unique<DClientSyncSource>(); }
