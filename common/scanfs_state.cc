/*
 * Holds one announcement and moves it to and from an archive in a fixed field order. The
 * constructor and Announce both take the names from the machine and the effective user, whereas a
 * load replaces them with the stored ones. Announce marks the data dirty but writes nothing
 * itself.
 */
#include "common/scanfs_state.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/host.h"

namespace {

constexpr uint32_t kNoComputerName = 4;

std::string Limited(std::string name) {
  if (name.size() > kScanFsNameLimit) name.resize(kScanFsNameLimit);
  return name;
}

std::string ThisComputer() {
  std::string name = platform::ComputerName();
  if (name.empty()) throw CLAdminDataException(kNoComputerName);
  return Limited(std::move(name));
}

std::string ThisUser() {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still find no entry, so `found` is checked before `pw_name` is
  // read.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_name[0] == '\0') {
    return kUnknownUser;
  }
  return Limited(entry.pw_name);
}

}  // namespace

CLScanFsState::CLScanFsState()
    : CLMFCAdminData(kScanFsStateFile), m_computerName(ThisComputer()), m_userName(ThisUser()) {}

void CLScanFsState::Announce(int32_t delaySeconds, int32_t kind, const std::string& message) {
  // May throw, and runs first so that the earlier announcement then stays whole.
  m_computerName = ThisComputer();
  m_userName = ThisUser();
  m_delay = delaySeconds;
  m_kind = kind;
  m_message = message;
  m_dirty = true;
}

void CLScanFsState::Serialize(CLArchive& archive) {
  if (archive.IsStoring()) {
    // The reads below must keep this order, message before kind.
    archive.Write(m_computerName);
    archive.Write(m_userName);
    archive.Write(m_delay);
    archive.Write(m_message);
    archive.Write(m_kind);
    return;
  }
  archive.Read(&m_computerName);
  archive.Read(&m_userName);
  archive.Read(&m_delay);
  archive.Read(&m_message);
  archive.Read(&m_kind);
}
