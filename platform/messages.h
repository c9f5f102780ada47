// Message catalogues: the files that carry the texts of status codes and event identifiers, the
// lookup that formats one message by its 32-bit identifier, and where installed catalogues live.
// Thread-compatible: callers synchronise; a loaded catalogue that nobody changes may be read by
// any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/message_format.h"

namespace platform {

// No catalogue holds the identifier (the Win32 number of "message not found").
inline constexpr uint32_t kErrorMessageNotFound = 317;

// A catalogue is text: blocks of one or more "MessageId=0x..." lines (optionally SymbolicName=,
// Severity=, Facility=, Language=), then the message's text lines, ended by a line holding a
// single ".". Lines beginning with ";" between blocks are comments.
class MessageCatalog {
 public:
  // Parses `text`. A malformed catalogue gives kErrorInvalidData with the 1-based line number in
  // *badLine; `*this` is left empty then.
  [[nodiscard]] uint32_t Parse(std::string_view text, size_t* badLine = nullptr);

  // Reads and parses the file at `path`: kErrorFileNotFound and the other errors of reading, or
  // those of Parse.
  [[nodiscard]] uint32_t Load(const std::string& path, size_t* badLine = nullptr);

  // The text of `id` (its lines joined by '\n', without a final line break), or null.
  const std::string* Find(uint32_t id) const;

  size_t Size() const { return m_texts.size(); }

 private:
  std::unordered_map<uint32_t, std::string> m_texts;
};

// Formats message `id` from the first catalogue in `catalogs` that has it (null entries are
// skipped) into *out. kErrorMessageNotFound, with *out empty, when none has it.
[[nodiscard]] uint32_t FormatCatalogMessage(std::span<const MessageCatalog* const> catalogs, uint32_t id,
                              std::span<const std::string_view> inserts,
                              const MessageFormat& format, std::string* out);

// The standard search for an installed catalogue file `name`: share/trevel beside the folder of
// the running program (<program folder>/../share/trevel), the build tree's share/trevel, then
// /usr/share/trevel. The path of the first readable one, or "" when there is none.
std::string FindCatalogFile(std::string_view name);

}  // namespace platform
