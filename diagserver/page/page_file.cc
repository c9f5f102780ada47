/*
 * Decides whether a rendered page is written, and replaces the file whole when it is.
 */
#include "diagserver/page/page_file.h"

#include <filesystem>

#include "diagserver/settings/root_directory.h"
#include "platform/replace_file.h"

namespace harrowd::page {
namespace {

void MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // create_directories is false for a folder that exists already, so only a folder made here is
  // given a mode.
  if (!std::filesystem::create_directories(folder, error)) return;
  GiveReportMode(folder.string());
}

}  // namespace

PageFile::Outcome PageFile::Offer(std::string_view text, Clock::time_point now) {
  if (written_ && *written_ == text) return Outcome::kUnchanged;
  if (now < NextWrite()) return Outcome::kTooSoon;
  if (!Replace(text)) return Outcome::kFailed;
  // Only a success is recorded; after a failure the next Offer may try again at once.
  lastWrite_ = now;
  written_ = std::string(text);
  return Outcome::kWritten;
}

// The temporary file is readable by its owner alone until it has the server's mode.
bool PageFile::Replace(std::string_view text) const {
  MakeFolder(std::filesystem::path(path_).parent_path());
  const platform::ReplaceOptions options{.prepare = [](int fd) {
    GiveReportMode(fd);
    return true;
  }};
  return platform::ReplaceFile(path_, text, options);
}

}  // namespace harrowd::page
