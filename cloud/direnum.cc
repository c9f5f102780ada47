#include "cloud/direnum.h"

#include "cloud/dirent.h"
#include "service/status.h"

DirectoryEnumerator::DirectoryEnumerator() { Open(); }

// The key keeps the enumeration index, so a fresh key starts from the first entry.
void DirectoryEnumerator::Open() {
  m_directory.emplace(kNodeDirectoryKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  m_status = m_directory->Ok() ? CLSTATUS_SUCCESS : CLSTATUS_NOT_ACTIVE;
}

bool DirectoryEnumerator::Next() {
  if (m_status != CLSTATUS_SUCCESS) return false;
  const char* name = m_directory->EnumKey();
  if (name == nullptr) {
    // A key deleted under the walk, or a name too long for any entry, ends it as a failure.
    m_status = m_directory->Status() == RKS_NOT_FOUND ? CLSTATUS_NO_MORE_ENTRIES : CLSTATUS_UNKNOWN;
    return false;
  }
  m_status = ReadEntryUnder(*m_directory, name, &m_current);
  return m_status == CLSTATUS_SUCCESS;
}

ClStatus DirectoryEnumerator::Failure() const {
  const bool whole = m_status == CLSTATUS_NO_MORE_ENTRIES || m_status == CLSTATUS_NOT_ACTIVE;
  return whole ? CLSTATUS_SUCCESS : m_status;
}

void DirectoryEnumerator::Restart() {
  if (m_status == CLSTATUS_NOT_ACTIVE) return;
  Open();
}
