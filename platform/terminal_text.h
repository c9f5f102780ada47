// Text bound for a terminal. Names that reach the screen (node and cloud names from the network,
// event strings, trace records) may hold control characters, which a terminal would obey: move
// the cursor, retitle the window, answer back. Every such name passes through TerminalSafe or
// TerminalQuoted on its way out.
// Safe for concurrent use: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with valid UTF-8 left as it is but for the control characters, which are escaped: the C0
// controls and DEL as "\x1b", the C1 controls U+0080..U+009F as "\u009b"; every byte that is not
// part of valid UTF-8 as "\xff".
std::string TerminalSafe(std::string_view text);

// TerminalSafe of each line of a text of several, the line feeds between them kept.
std::string TerminalSafeLines(std::string_view text);

// TerminalSafe in double quotes, with a quote or backslash of the text escaped by a backslash, so
// that the quoted text reads back without ambiguity.
std::string TerminalQuoted(std::string_view text);

}  // namespace platform
