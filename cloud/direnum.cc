#include "cloud/direnum.h"

#include <mutex>
#include <optional>

#include "cloud/dirent.h"
#include "common/regkey.h"
#include "service/status.h"

namespace {

// The directory as the last load read it, with the registry's change count it was read at. A
// load that finds the count unchanged takes the directory from here: nobody has committed since.
struct LoadedDirectory {
  uint64_t count = 0;
  std::vector<DNodeFacts> entries;
  size_t readable = 0;
  ClStatus end;
  ClStatus status;
};

std::mutex g_lastMu;
std::optional<LoadedDirectory> g_last;  // guarded by g_lastMu

}  // namespace

DirectoryEnumerator::DirectoryEnumerator() { Load(); }

void DirectoryEnumerator::Load() {
  m_entries.clear();
  m_readable = 0;
  m_next = 0;
  m_status = CLSTATUS_SUCCESS;
  // A snapshot that cannot begin reads nothing, which is a read that failed.
  m_end = CLSTATUS_UNKNOWN;
  const std::optional<uint64_t> before = RegChangeCount();
  if (before && TakeLoaded(*before)) return;
  static_cast<void>(RunRegSnapshot([this] { ReadAll(); }));
  // The snapshot was of the state `before` names only if nobody committed while it was read.
  if (before && RegChangeCount() == before) KeepLoaded(*before);
}

bool DirectoryEnumerator::TakeLoaded(uint64_t count) {
  std::lock_guard lock(g_lastMu);
  if (!g_last || g_last->count != count) return false;
  m_entries = g_last->entries;
  m_readable = g_last->readable;
  m_end = g_last->end;
  m_status = g_last->status;
  return true;
}

void DirectoryEnumerator::KeepLoaded(uint64_t count) {
  std::lock_guard lock(g_lastMu);
  g_last = LoadedDirectory{count, m_entries, m_readable, m_end, m_status};
}

void DirectoryEnumerator::ReadAll() {
  CLRegKey directory(kNodeDirectoryKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  if (!directory.Ok()) {
    m_status = CLSTATUS_NOT_ACTIVE;
    return;
  }
  for (;;) {
    const char* name = directory.EnumKey();
    if (name == nullptr) {
      // A name too long for any entry ends the walk as a failure.
      m_end = directory.Status() == RKS_NOT_FOUND ? CLSTATUS_NO_MORE_ENTRIES : CLSTATUS_UNKNOWN;
      return;
    }
    DNodeFacts entry;
    m_end = ReadEntryUnder(directory, name, &entry);
    m_entries.push_back(entry);
    if (m_end != CLSTATUS_SUCCESS) return;
    m_readable = m_entries.size();
  }
}

// The entry that could not be read becomes Current() as the walk stops at it.
bool DirectoryEnumerator::Next() {
  if (m_status != CLSTATUS_SUCCESS) return false;
  if (m_next < m_entries.size()) m_current = m_entries[m_next];
  if (m_next == m_readable) {
    m_status = m_end;
    return false;
  }
  ++m_next;
  return true;
}

ClStatus DirectoryEnumerator::Failure() const {
  const bool whole = m_status == CLSTATUS_NO_MORE_ENTRIES || m_status == CLSTATUS_NOT_ACTIVE;
  return whole ? CLSTATUS_SUCCESS : m_status;
}

void DirectoryEnumerator::Restart() {
  if (m_status == CLSTATUS_NOT_ACTIVE) return;
  Load();
}
