// Expansion of one message text as message tables are formatted: numbered inserts, the %-escapes
// of the message compiler, and an optional line width at which the text is wrapped between
// words.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct MessageFormat {
  // 0 keeps the text's own line breaks. Otherwise the text's own line breaks count as spaces and
  // the result is wrapped between words into lines of at most this many characters (a single
  // word longer than that stands alone on its line); hard breaks (%n) are always kept.
  size_t maxWidth = 0;
  // %1..%99 stay as written, as for a status text that has nothing to insert.
  bool ignoreInserts = false;
};

// Expands `text`:
//   %1..%99   the insert of that number (1-based); an optional !printf format! after it is
//             accepted and skipped because every insert is a string already; an insert that
//             was not supplied stays as written, so a record short of strings shows it
//   %n        hard line break          %0   ends the line without its line break
//   %%  %.  %!  %space   the character itself          %t  tab    %r  carriage return
//   %b        space
// Anything else after % is copied unchanged. Inserted text is never expanded again. The result
// has no final line break.
std::string ExpandMessage(std::string_view text, std::span<const std::string_view> inserts,
                          const MessageFormat& format);

}  // namespace platform
