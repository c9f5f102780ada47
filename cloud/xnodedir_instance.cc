// The directory instance of the node directory store, emptying the directory, and the engine's
// reload of its copy.
#include <string>

#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "platform/registry.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "wire/vortan_wire.h"

namespace {

struct StoredInstance {
  uint32_t value = 0;
  bool usable = true;  // false for a stored 0 or a value of another type
};

// A missing value, or a missing Parameters key, counts as 0.
StoredInstance ReadStoredInstance() {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  if (!parameters.Ok()) return {};
  const uint32_t value = parameters.ReadDword(kDirectoryInstanceValue, 0);
  if (parameters.Status() == RKS_NOT_FOUND) return {};
  return {value, parameters.Ok() && value != BADINSTANCE};
}

ClStatus ResetStoredInstance(bool keepKey) {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (!parameters.Ok()) return parameters.Status() == RKS_NOT_FOUND ? CLSTATUS_SUCCESS : CLSTATUS_UNKNOWN;
  const bool done = keepKey ? parameters.WriteDword(kDirectoryInstanceValue, BADINSTANCE)
                            : parameters.DeleteValue(kDirectoryInstanceValue);
  return done ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
}

// Without the key kept, the reverse map goes with the directory (a missing map counts as gone).
ClStatus EmptyDirectory(CLRegKey& directory, bool keepKey) {
  const bool emptied = directory.DeleteTree();
  if (keepKey) return emptied ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
  CLRegKey engine("", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  const bool removed = emptied && engine.DeleteSubKey(kNodeDirectoryKey) &&
                       engine.DeleteSubKey(kReverseNodeDirKey);
  return removed ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
}

struct EntriesReset {
  ClStatus status;
  bool ended;  // the directory could not be looked at: nothing else is done
};

EntriesReset ResetEntries(bool keepKey) {
  CLRegKey directory(kNodeDirectoryKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (directory.Ok()) return {EmptyDirectory(directory, keepKey), false};
  if (directory.Status() != RKS_NOT_FOUND) return {CLSTATUS_UNKNOWN, true};
  if (!keepKey) return {CLSTATUS_SUCCESS, false};
  CLRegKey created(kNodeDirectoryKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return {created.Ok() ? CLSTATUS_SUCCESS : CLSTATUS_UNKNOWN, false};
}

}  // namespace

uint32_t DExtNodeDir::CurrentInstance() {
  const uint32_t cached = m_instance.load();
  if (cached != BADINSTANCE || !g_localFacts.IsAnchor()) return cached;
  const uint32_t stored = ReadStoredInstance().value;
  m_instance.store(stored);
  return stored;
}

// The next instance is never cached: only SetInstance advances the instance.
uint32_t DExtNodeDir::NextInstance() {
  uint32_t base = m_instance.load();
  if (base == BADINSTANCE && g_localFacts.IsAnchor()) {
    const StoredInstance stored = ReadStoredInstance();
    if (!stored.usable) return BADINSTANCE;
    base = stored.value;
    m_instance.store(base);
  }
  return InstanceAfter(base);
}

bool DExtNodeDir::SetInstance(uint32_t instance) {
  RequireLock("SetInstance");
  if (!StoreInstance(instance)) return false;
  TakeInstance(instance);
  return instance != BADINSTANCE;
}

bool DExtNodeDir::StoreInstance(uint32_t instance) {
  if (!g_localFacts.IsAnchor()) return true;
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return parameters.WriteDword(kDirectoryInstanceValue, instance);
}

void DExtNodeDir::TakeInstance(uint32_t instance) {
  m_instance.store(instance);
  // The engine interface reports a refusal; the engine is told again with the next instance.
  IgnoreStatus(m_engine.JNodeDirSetInstance(instance));
}

// A failure to empty the entries does not stop the instance from being reset with them.
ClStatus DExtNodeDir::ResetDirectory(bool keepKey) {
  const EntriesReset entries = ResetEntries(keepKey);
  if (entries.ended) return entries.status;
  const ClStatus instance = ResetStoredInstance(keepKey);
  m_instance.store(BADINSTANCE);
  return entries.status != CLSTATUS_SUCCESS ? entries.status : instance;
}

ClStatus DExtNodeDir::ResyncEngine(bool increment) {
  RequireLock("ResyncEngine");
  if (!g_localFacts.IsAnchor()) return CLSTATUS_AM_NOT_ANCHOR;
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  uint32_t instance = parameters.ReadDword(kDirectoryInstanceValue, 0);
  m_instance.store(instance);
  if (increment) {
    instance = InstanceAfter(instance);
    if (!parameters.WriteDword(kDirectoryInstanceValue, instance)) return CLSTATUS_REGWRITE;
    m_instance.store(instance);
  }
  const ClStatus status = m_engine.JNodeDirReset(kNodeDirResetReload);
  if (status == CLSTATUS_SUCCESS) g_eventLog.Report(CMEV_VORTSYNCDIR, std::to_string(instance).c_str());
  return status;
}
