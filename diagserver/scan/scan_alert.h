// The text of the drive-scan alert: the announcement's message turned into what the users of
// the other nodes read, by its kind, with the time of the alert and the time the scan starts;
// and the server's announcement text (its string 105), which announcing nodes use as the
// message. The caption and the beep are the tray program's.
// Safe for concurrent use: constants and pure functions (the local time zone is read).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr char kScanAnnouncementText[] =
    "User %1 on %2  initiated a scan of the trevel drive at %3.%n The scan will start at %4.  Please "
    "close all applications that are using the trevel drive.";

// The time formats "%#I:%M %p on %A %B %#d" and "%#I:%M %p" (the # drops leading zeros).
inline constexpr char kScanNowFormat[] = "%-I:%M %p on %A %B %-d";
inline constexpr char kScanStartFormat[] = "%-I:%M %p";

struct ScanAnnouncement {
  std::string computerName;
  std::string userName;
  int32_t delaySeconds = 0;
  std::string message;
  int32_t kind = 0;
};

// The alert's text at `now`: kind 0 fills the user, computer, now and start inserts into the
// message, kind 1 the first three only, kind 2 is the message as it stands; any other kind
// gives an empty text.
std::string ScanAlertText(const ScanAnnouncement& announcement, time_t now);

// `when` in local time in `format` (strftime).
std::string LocalTimeText(time_t when, const char* format);
