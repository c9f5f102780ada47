/*
 * Serialises a JSON value in memory, then writes it to stdout with a line feed and flushes, so a
 * reader gets each document at once.
 */
#include "tools/json_output.h"

#include <cstdio>
#include <string>

namespace tools {
namespace {

void Write(const nlohmann::ordered_json& value, int indent) {
  const std::string text = value.dump(indent, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void PrintJson(const nlohmann::ordered_json& value) { Write(value, 2); }

// An indent of -1 selects the compact single-line form.
void PrintJsonLine(const nlohmann::ordered_json& value) { Write(value, -1); }

}  // namespace tools
