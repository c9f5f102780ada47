// The files that node_exporter's textfile collector reads: one NAME.prom per program in a folder
// that the node's registry names (Components\Metrics, value TextfileDirectory; by default the
// folder Debian's prometheus-node-exporter reads). Each write is a temporary file in the same
// folder, whose name does not end in .prom and so is never read, renamed over the file, so that
// the collector sees the old text or the new, never a part.
// Safe for concurrent use: functions on the file system; two writers of one file must not race.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {

inline constexpr char kMetricsKey[] = "Metrics";
inline constexpr char kTextfileDirectoryValue[] = "TextfileDirectory";
inline constexpr char kDefaultTextfileDirectory[] = "/var/lib/prometheus/node-exporter";

// The configured folder (REG_SZ), the default when the value is missing or not a string; empty
// when the value is the empty string, which turns the files off.
std::string ReadTextfileDirectory();

// Whether `folder` is an existing directory (the files are off while it is not).
bool TextfileDirectoryExists(const std::string& folder);

// Replaces `folder`/`fileName` with `text` (mode 0644). kErrorPathNotFound when the folder does
// not exist; otherwise the Win32 error of the failing call, which is recorded (platform/syscall).
[[nodiscard]] uint32_t WriteTextfile(const std::string& folder, const std::string& fileName,
                                     std::string_view text);

// Removes `folder`/`fileName`; a file that is not there is no failure.
[[nodiscard]] uint32_t RemoveTextfile(const std::string& folder, const std::string& fileName);

}  // namespace metrics
