// The page's file: written whole under a temporary name beside it and renamed over it, so that a
// browser reads the old page or the new one and never a part of either; given the mode of the
// server's files; not written again while its text is unchanged, nor sooner than `spacing` after
// the last write. A missing folder is made, with the server's folder mode.
// Thread-compatible: owned by the page's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace harrowd::page {

class PageFile {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    kWritten,
    kUnchanged,  // the text last written: nothing is written
    kTooSoon,    // before NextWrite(): nothing is written
    kFailed,     // the page as it was stays; platform::LastSysFailure() says why
  };

  PageFile(std::string path, Clock::duration spacing) : path_(std::move(path)), spacing_(spacing) {}

  const std::string& Path() const { return path_; }
  // The earliest time at which a changed text is written.
  Clock::time_point NextWrite() const { return lastWrite_ ? *lastWrite_ + spacing_ : Clock::time_point::min(); }
  Outcome Offer(std::string_view text, Clock::time_point now);

 private:
  bool Replace(std::string_view text) const;

  std::string path_;
  Clock::duration spacing_;
  std::optional<Clock::time_point> lastWrite_;
  std::optional<std::string> written_;  // the text of the last write
};

}  // namespace harrowd::page
