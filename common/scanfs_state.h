// CLScanFsState: the announcement of a scan of the pooled drive, the administration data file
// "scanfs_state" that every node sees: the computer and user that announced it, the delay in
// seconds until the scan starts, the message (empty: no announcement) and its kind, which says
// how the message is turned into the text the users see.
// Thread-compatible: callers synchronise (the file itself is guarded as CLAdminData says).
#pragma once

#include <cstdint>
#include <string>

#include "common/mfc_admin_data.h"

inline constexpr char kScanFsStateFile[] = "scanfs_state";

// Message kinds.
enum : int32_t {
  SCANFS_KIND_FULL = 0,      // a format with the user, computer, now and start inserts
  SCANFS_KIND_NO_START = 1,  // a format with the user, computer and now inserts
  SCANFS_KIND_PLAIN = 2,     // shown as stored
};

inline constexpr size_t kScanFsNameLimit = 99;
inline constexpr char kUnknownUser[] = "unknown";

class CLScanFsState final : public CLMFCAdminData {
 public:
  // This computer's and user's names, no delay, no message, kind 0. Throws
  // CLAdminDataException(4) when the computer name cannot be read.
  CLScanFsState();

  const std::string& ComputerName() const { return m_computerName; }
  const std::string& UserName() const { return m_userName; }
  int32_t Delay() const { return m_delay; }
  const std::string& Message() const { return m_message; }
  int32_t Kind() const { return m_kind; }

  // An announcement of this computer and user; marks the data changed.
  void Announce(int32_t delaySeconds, int32_t kind, const std::string& message);

 protected:
  void Serialize(CLArchive& archive) override;

 private:
  std::string m_computerName;
  std::string m_userName;
  int32_t m_delay = 0;
  std::string m_message;
  int32_t m_kind = SCANFS_KIND_FULL;
};
