/*
 * Turns an announcement into alert text: the two times are formatted in the local zone, and the
 * kind decides how many inserts the message gets.
 */
#include "diagserver/scan/scan_alert.h"

#include <array>
#include <string_view>

#include "common/scanfs_state.h"
#include "platform/message_format.h"

namespace {

std::string Expanded(const std::string& message, std::span<const std::string_view> inserts) {
  return platform::ExpandMessage(message, inserts, platform::MessageFormat{});
}

}  // namespace

std::string LocalTimeText(time_t when, const char* format) {
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  std::array<char, 128> text{};
  const size_t length = std::strftime(text.data(), text.size(), format, &local);
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string here.
  return std::string(text.data(), length);
}

std::string ScanAlertText(const ScanAnnouncement& announcement, time_t now) {
  const std::string nowText = LocalTimeText(now, kScanNowFormat);
  // With a delay of 300 at 3:58 PM, the start reads 4:03 PM.
  const std::string startText = LocalTimeText(now + announcement.delaySeconds, kScanStartFormat);
  // The order fixes what %1 to %4 mean. The views borrow from the announcement and the two local
  // strings.
  const std::array<std::string_view, 4> inserts = {announcement.userName, announcement.computerName, nowText,
                                                   startText};
  switch (announcement.kind) {
    case SCANFS_KIND_FULL: return Expanded(announcement.message, inserts);
    case SCANFS_KIND_NO_START: return Expanded(announcement.message, std::span(inserts).first(3));
    case SCANFS_KIND_PLAIN: return announcement.message;
    default: return {};
  }
}
