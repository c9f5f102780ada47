#include "platform/com/refusal_log.h"

namespace com {

RefusalLog::RefusalLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void RefusalLog::Note(const std::string& line) {
  const auto now = clock_();
  if (written_ == 0 || now - windowStart_ >= kWindow) {
    if (suppressed_ > 0) {
      sink_("object server: " + std::to_string(suppressed_) + " more refusals not logged in the last window");
    }
    windowStart_ = now;
    written_ = 0;
    suppressed_ = 0;
  }
  if (written_ < kLinesPerWindow) {
    ++written_;
    sink_(line);
  } else {
    ++suppressed_;
  }
}

}  // namespace com
