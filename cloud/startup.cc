// The start-up decision: the parameters setup tools left, then create, join or rejoin.
#include "cloud/startup.h"

#include <cerrno>
#include <span>
#include <string>

#include "client/cmclient.h"
#include "client/hostaddrs.h"
#include "client/node_client.h"
#include "client/nodetype.h"
#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "cloud/retry_series.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "node/startup_mode.h"
#include "platform/host.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "platform/systime.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"

namespace {

constexpr char kNodeNameValue[] = "NodeName";
// The duplicate-cloud check of a rejoining anchor asks only twice: it must not hold up a start
// that needs nobody's answer.
constexpr uint32_t kTwinCheckTransmissions = 2;

// At most `limit` bytes, never ending inside a character.
std::string CutText(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  text.resize(length);
  return text;
}

// What a node learns when it asks the cloud for its own entry.
struct SelfAnswer {
  DCloudId cloudId;
  DClid responder;
  DNetAddr address;
};

class DStartup {
 public:
  DStartup(platform::Event& stop, const DStartupTiming& timing, DStartupResult* result)
      : m_stop(stop), m_timing(timing), m_result(result),
        m_params(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN) {}

  bool Run();

 private:
  bool ReadCloudName();
  bool ReadComputerName();
  bool RunLocked(uint32_t startupMode);
  void ClearStartupMode(uint32_t startupMode);

  bool Create();
  ClStatus CreateCloud();
  bool Join(bool asAnchor);
  ClStatus JoinCloud(bool asAnchor, uint32_t* attempts);
  bool Rejoin(uint32_t startupMode);
  bool ReadStoredIdentity();
  bool FindSelf();
  bool CheckForTwin();
  bool AskForSelf(SelfAnswer* answer);
  bool CheckAddress(bool haveNoDirectory);
  ClStatus RecordAddress(const DNetAddr& host, bool haveNoDirectory, DNodeFacts* facts,
                         uint32_t* attempts);
  bool BecomeAnchor();
  bool WriteMembership();

  // A client engine for this node as it stands now, with start-up's timing.
  void Configure(DConmanClient* client) const;
  std::string_view Cloud() const { return m_self.cloudName.Text(); }
  void Publish() const { PublishNodeIdentity(m_self); }

  platform::Event& m_stop;
  const DStartupTiming& m_timing;
  DStartupResult* m_result;
  CLRegKey m_params;
  std::string m_computerName;
  // The identity as start-up settles it; start-up owns it, since no worker thread exists yet. Every
  // change is published at once: the directory code start-up calls (the notices of its changes,
  // above all) reads the published identity.
  DNodeIdentity m_self = NodeIdentity();
};

bool DStartup::Run() {
  if (!ReadCloudName() || !ReadComputerName()) return false;
  const uint32_t startupMode = m_params.ReadDword(kStartupModeValue, 0);
  if (!NodeDir().TryLock()) {
    g_eventLog.Report(CMEV_STARTBUSY);
    return false;
  }
  const bool ok = RunLocked(startupMode);
  NodeDir().Unlock();
  // A failed start leaves the mode, so that the next start tries the same again.
  if (ok) ClearStartupMode(startupMode);
  m_result->mode = startupMode & kStartupModeMask;
  return ok;
}

bool DStartup::ReadCloudName() {
  const std::string name = CutText(m_params.ReadString(kCloudNameValue, ""), MAX_CLOUDNAME_LENGTH);
  if (name.empty() || !m_self.cloudName.Set(name)) {
    g_eventLog.Report(CMEV_BADSTART, kParametersKey, kCloudNameValue);
    return false;
  }
  Publish();
  return true;
}

bool DStartup::ReadComputerName() {
  errno = 0;
  m_computerName = platform::ComputerName();
  if (!m_computerName.empty()) return true;
  g_eventLog.Report(CMEV_NONAME, ClStatus::Win32(errno != 0 ? platform::Win32FromErrno(errno)
                                                             : platform::kErrorInvalidData));
  return false;
}

bool DStartup::RunLocked(uint32_t startupMode) {
  switch (startupMode & kStartupModeMask) {
    case kStartupCreate:
      return Create();
    case kStartupJoin:
      return Join((startupMode & kStartupAnchor) != 0);
    case kStartupRejoin:
      return Rejoin(startupMode);
    default:
      g_eventLog.Report(CMEV_BADSTART, kParametersKey, kStartupModeValue);
      return false;
  }
}

void DStartup::ClearStartupMode(uint32_t startupMode) {
  if (startupMode != 0 && !m_params.WriteDword(kStartupModeValue, 0)) g_eventLog.Report(CMEV_REGUPD);
}

void DStartup::Configure(DConmanClient* client) const {
  client->SetTimeouts(m_timing.answerTimeoutMs, m_timing.transmissions);
  client->SetBusyPause(m_timing.busyPauseMs);
  ConfineToNodeInterface(client);
}

// ---- Create ----

// The cloud is new only when nobody answers for its name.
bool DStartup::Create() {
  ClStatus status = NodeDir().ResetDirectory(false);
  if (status == CLSTATUS_SUCCESS) {
    DConmanClient client(DClid::Null(), DCloudId());
    Configure(&client);
    DClid anchor;
    status = client.FindAnchor(Cloud(), &anchor, &m_result->anchor);
    if (status == CLSTATUS_SUCCESS) {
      g_eventLog.Report(CMEV_CLOUDEXISTS, m_self.cloudName.CStr(), m_result->anchor.ToText().c_str());
      return false;
    }
    if (status == CLSTATUS_CMTIMEOUT) status = CreateCloud();
  }
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_CLCREFAIL, status, m_self.cloudName.CStr());
    return false;
  }
  const DNodeFacts& self = m_self.facts;
  g_eventLog.Report(CMEV_CLCREATED, m_self.cloudName.CStr(), self.Clid().ToText().c_str(),
                    self.PermaClid().ToText().c_str(), self.NetAddr().ToText().c_str());
  return true;
}

// The creator is the first anchor, with one vote, in a directory of its own.
ClStatus DStartup::CreateCloud() {
  m_self.cloudId = DCloudId(platform::SystemTimeNow());
  Publish();
  if (!WriteMembership()) return CLSTATUS_REGWRITE;
  DNetAddr local;
  if (!ReadLocalAddress(&local, true)) return CLSTATUS_UNKLOCADDR;
  DNodeFacts facts;
  const ClStatus status =
      NodeDir().NewNodeFacts(m_computerName, &facts, local, true, NodeTypeOfThisHost(), 1);
  if (status != CLSTATUS_SUCCESS) return status;
  m_self.facts = facts;
  Publish();
  // The change notice cannot go out yet (the service socket comes with the threads): nobody
  // else is in the cloud to hear it.
  const ClStatus added = NodeDir().AddNode(&m_self.facts);
  Publish();  // with the directory instance the addition gave the entry
  return added;
}

// ---- Join ----

bool DStartup::Join(bool asAnchor) {
  // What the node knew of another cloud goes; the fetch after the engine's start fills it again,
  // and empties it first, failing while it cannot: a reset that fails here loses nothing.
  IgnoreStatus(NodeDir().ResetDirectory(false));
  uint32_t attempts = 0;
  ClStatus status = JoinCloud(asAnchor, &attempts);
  m_result->directoryNeeded = true;
  if (status == CLSTATUS_SUCCESS && !WriteMembership()) status = CLSTATUS_REGWRITE;
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_JOINFAIL, status, m_self.cloudName.CStr(), std::to_string(attempts).c_str());
    return false;
  }
  Publish();
  const DNodeFacts& self = m_self.facts;
  g_eventLog.Report(self.IsAnchor() ? CMEV_JOINEDA : CMEV_JOINEDN, EventCountData(attempts),
                    m_self.cloudName.CStr(), self.Clid().ToText().c_str(),
                    self.PermaClid().ToText().c_str(), self.NetAddr().ToText().c_str());
  return true;
}

// A cloud that still lists this computer (with the same address) has it leave first and joins
// once more; another address means another computer of that name, which is a failure.
ClStatus DStartup::JoinCloud(bool asAnchor, uint32_t* attempts) {
  DConmanClient client(DClid::Null(), DCloudId());
  Configure(&client);
  const int votes = asAnchor ? 1 : -1;
  ClStatus status = client.Join(Cloud(), votes, &m_self.facts, &m_self.cloudId, &m_result->anchor);
  *attempts = client.ExchangeCount();
  if (status != CLSTATUS_ALREADYMEMBER && status != CLSTATUS_ALREADYMEMBERDP) return status;
  g_eventLog.Report(CMEV_REJOINING, m_self.cloudName.CStr());
  const ClStatus left = client.Leave(Cloud(), &m_result->anchor);
  if (left != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_LEAVEFAIL, left, m_self.cloudName.CStr(),
                      std::to_string(client.ExchangeCount()).c_str());
    return status;
  }
  status = client.Join(Cloud(), votes, &m_self.facts, &m_self.cloudId, &m_result->anchor);
  *attempts = client.ExchangeCount();
  return status;
}

bool DStartup::WriteMembership() {
  const auto id = m_self.cloudId.ToBytes();
  return m_params.WriteString(kNodeNameValue, m_computerName.c_str()) &&
         m_params.WriteBinary(kCloudIdValue, id.data(), static_cast<uint32_t>(id.size()));
}

// ---- Rejoin ----

bool DStartup::Rejoin(uint32_t startupMode) {
  if (!ReadStoredIdentity()) return false;
  if ((startupMode & kStartupDiscard) && NodeDir().ResetDirectory(false) != CLSTATUS_SUCCESS) {
    return false;
  }
  if (!FindSelf()) return false;
  if (m_self.facts.IsAnchor()) return CheckAddress(m_result->directoryNeeded);
  if (startupMode & kStartupAnchor) return BecomeAnchor();
  return true;
}

// The node is the computer it was (the name compared without regard to case), in the cloud it
// was created or joined in.
bool DStartup::ReadStoredIdentity() {
  const std::string nodeName = m_params.ReadString(kNodeNameValue, "");
  if (nodeName.empty()) {
    g_eventLog.Report(CMEV_BADSTART, kParametersKey, kNodeNameValue);
    return false;
  }
  if (!platform::SameComputerName(nodeName, m_computerName)) {
    g_eventLog.Report(CMEV_NAMECHANGE, nodeName.c_str(), m_computerName.c_str());
    return false;
  }
  const CLRegValue id = m_params.ReadBinary(kCloudIdValue, nullptr, 0);
  DCloudId cloudId;
  if (id.size == kCloudIdBytes) {
    cloudId = DCloudId::FromBytes(std::span<const uint8_t, kCloudIdBytes>(static_cast<const uint8_t*>(id.data), kCloudIdBytes));
  }
  if (cloudId.IsNull()) {
    g_eventLog.Report(CMEV_BADSTART, kParametersKey, kCloudIdValue);
    return false;
  }
  m_self.cloudId = cloudId;
  Publish();
  return true;
}

// An anchor finds itself in its own directory; any other node asks the cloud, until it answers.
bool DStartup::FindSelf() {
  DirectoryEnumerator entries;
  if (entries.Next()) {
    if (NodeDir().ReadEntry(m_computerName, &m_self.facts) != CLSTATUS_SUCCESS) {
      g_eventLog.Report(CMEV_NODEFACTS);
      return false;
    }
    Publish();
    if (m_self.facts.IsAnchor()) {
      m_result->directoryNeeded = false;
      return CheckForTwin();
    }
  }
  m_result->directoryNeeded = true;
  SelfAnswer answer;
  if (!AskForSelf(&answer)) return false;
  Publish();
  if (answer.cloudId != m_self.cloudId) {
    g_eventLog.Report(CMEV_DUPCLOUDSTART, m_self.cloudName.CStr(), answer.address.ToText().c_str());
    return false;
  }
  // The cloud knows this node as an anchor although it kept no directory.
  if (m_self.facts.IsAnchor()) g_eventLog.Report(CMEV_WHATANCHOR, answer.responder.ToText().c_str());
  return true;
}

// An anchor needs nobody's answer; it asks only to notice a second cloud of its name.
bool DStartup::CheckForTwin() {
  DConmanClient client(m_self.facts.Clid(), m_self.cloudId);
  Configure(&client);
  client.SetTimeouts(m_timing.answerTimeoutMs, kTwinCheckTransmissions);
  DNodeFacts facts;
  SelfAnswer answer;
  const ClStatus status =
      client.LookupSelf(Cloud(), &facts, &answer.cloudId, &answer.responder, &answer.address);
  if (status != CLSTATUS_SUCCESS) return true;
  if (answer.cloudId != m_self.cloudId) {
    g_eventLog.Report(CMEV_DUPCLOUDSTART, m_self.cloudName.CStr(), answer.address.ToText().c_str());
    return false;
  }
  m_result->anchor = answer.address;
  return true;
}

// Until an anchor answers or the service is stopped; a new failure is reported once.
bool DStartup::AskForSelf(SelfAnswer* answer) {
  DFailureSeries failures;
  for (;;) {
    const uint32_t attemptStart = platform::TickCount();
    DConmanClient client(m_self.facts.Clid(), m_self.cloudId);
    Configure(&client);
    const ClStatus status = client.LookupSelf(Cloud(), &m_self.facts, &answer->cloudId,
                                              &answer->responder, &answer->address);
    if (status == CLSTATUS_SUCCESS) break;
    if (failures.Note(status)) g_eventLog.Report(CMEV_NODEFACTS2, status);
    if (!WaitOutPeriod(m_stop, attemptStart, m_timing.retryPeriodMs)) return false;
  }
  if (failures.Reported()) g_eventLog.Report(CMEV_NODEFACTS2OK);
  m_result->anchor = answer->address;
  return true;
}

// An anchor whose recorded address is no longer one of the host's records the host's address
// before it runs.
bool DStartup::CheckAddress(bool haveNoDirectory) {
  if (IsLocalAddress(m_self.facts.NetAddr())) return true;
  DNetAddr host;
  if (!ReadLocalAddress(&host, false)) return true;
  DNodeFacts updated = m_self.facts;
  uint32_t attempts = 0;
  const ClStatus status = RecordAddress(host, haveNoDirectory, &updated, &attempts);
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_NEWADDRFAIL, status, std::to_string(attempts).c_str());
    return false;
  }
  g_eventLog.Report(CMEV_NEWADDR, EventCountData(attempts), updated.NetAddr().ToText().c_str());
  m_self.facts = updated;
  Publish();
  return true;
}

// The anchors of the registry directory, and the walk's status: a count of part of the
// directory could make this node think itself the only anchor.
ClStatus CountLocalAnchors(size_t* anchors) {
  *anchors = 0;
  DirectoryEnumerator entries;
  while (entries.Next()) *anchors += entries.Current().IsAnchor() ? 1 : 0;
  return entries.Failure();
}

// The only anchor changes its own directory; otherwise the cloud agrees on the change, and an
// anchor with a directory applies it to its own as well. A directory that cannot be counted
// fails the change with the walk's status.
ClStatus DStartup::RecordAddress(const DNetAddr& host, bool haveNoDirectory, DNodeFacts* facts,
                                 uint32_t* attempts) {
  size_t anchors = 0;
  if (!haveNoDirectory) {
    if (const ClStatus status = CountLocalAnchors(&anchors); !status.IsSuccess()) return status;
  }
  if (anchors == 1) {
    const DNetAddr recorded = facts->NetAddr();
    facts->SetNetAddr(DNetAddr::Inet(recorded.Length(), host.Ip(), recorded.Port()));
    return NodeDir().ChangeNode(facts);
  }
  DConmanClient client(m_self.facts.Clid(), m_self.cloudId);
  Configure(&client);
  const ClStatus status = client.ChangeAddress(Cloud(), host, facts, &m_result->anchor);
  *attempts = client.ExchangeCount();
  if (status != CLSTATUS_SUCCESS || haveNoDirectory) return status;
  return NodeDir().ChangeNode(facts);
}

// A non-anchor started with the anchor bit asks the cloud for the role, then fetches the
// directory it must now keep.
bool DStartup::BecomeAnchor() {
  DConmanClient client(m_self.facts.Clid(), m_self.cloudId);
  Configure(&client);
  DNodeFacts updated;
  ClStatus status = client.SetAnchor(Cloud(), 1, &updated, &m_result->anchor);
  const uint32_t attempts = client.ExchangeCount();
  if (status == CLSTATUS_SUCCESS && !updated.IsAnchor()) status = CLSTATUS_BADNETRESP;
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_BEANCHFAIL, status, std::to_string(attempts).c_str());
    return false;
  }
  if (NodeDir().ResetDirectory(false) != CLSTATUS_SUCCESS) return false;
  m_self.facts = updated;
  Publish();
  m_result->directoryNeeded = true;
  g_eventLog.Report(CMEV_BECOMEANCHOR, EventCountData(attempts), std::to_string(updated.VoteCount()).c_str());
  return true;
}

}  // namespace

bool Startup(platform::Event& stop, DStartupResult* result, const DStartupTiming& timing) {
  *result = DStartupResult();
  return DStartup(stop, timing, result).Run();
}
