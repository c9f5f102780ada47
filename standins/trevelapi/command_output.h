// CommandOutput: the output of one finished command, handed out in segments of a length the
// caller chooses, with a flag that says whether more follows.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace trevelapi {

class CommandOutput final {
 public:
  explicit CommandOutput(std::string text) : m_text(std::move(text)) {}

  // The next at most `maxLength` characters into *segment (empty once all were given); *more
  // is true while characters remain after it. REQUIRES: maxLength > 0.
  void Next(size_t maxLength, std::string* segment, bool* more);

 private:
  std::string m_text;
  size_t m_given = 0;
};

}  // namespace trevelapi
