// A log of refusals that cannot be made to flood: within each window the first few refusals are
// written as they come, the rest only counted, and the count is written with the first refusal
// of a later window. Used by the object server for refused connections and failed accepts.
// Thread-compatible: callers synchronise (the object server's thread owns one).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace com {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(const std::string& line)>;

  static constexpr size_t kLinesPerWindow = 5;
  static constexpr std::chrono::seconds kWindow{60};

  explicit RefusalLog(Sink sink, Clock clock = std::chrono::steady_clock::now);

  void Note(const std::string& line);

 private:
  Sink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point windowStart_{};
  size_t written_ = 0;
  size_t suppressed_ = 0;
};

}  // namespace com
