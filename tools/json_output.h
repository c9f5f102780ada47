// How the command line writes JSON (--json): every document is built as an nlohmann::ordered_json
// value (its keys in the order they were put) and written by the library, never printed by hand.
// The text is ASCII: every other character of a string is written as a \u escape, so that no
// byte of a name from elsewhere reaches a terminal as it is, and a byte that is not part of valid
// UTF-8 becomes U+FFFD.
// Safe for concurrent use (it only writes to stdout).
#pragma once

#include <nlohmann/json.hpp>

namespace tools {

// `value` on stdout, indented by two spaces, and a line feed.
void PrintJson(const nlohmann::ordered_json& value);

// `value` on stdout on one line, flushed: one document of a stream of them (JSON Lines).
void PrintJsonLine(const nlohmann::ordered_json& value);

}  // namespace tools
