/*
 * Turns catalogue text into a table from identifiers to texts and formats messages from it. Load
 * reads a file whole and hands it to Parse, which feeds a CatalogParser line by line. The parser
 * fills a separate map, and this replaces m_texts only once Finish has accepted the end.
 * FormatCatalogMessage looks a text up with Find and passes it to ExpandMessage, while
 * FindCatalogFile supplies a path that Load can take.
 */
#include "platform/messages.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/syscall.h"

namespace platform {
namespace {

// Catalogues are small; anything larger is not one of ours.
constexpr std::streamoff kMaxCatalogBytes = 16 << 20;

// Header keys that may follow MessageId; their values do not matter for a lookup.
constexpr const char* kIgnoredKeys[] = {"SymbolicName", "Severity", "Facility", "Language"};

// Lets CRLF files parse like LF files; otherwise a closing "." would arrive with a '\r' and not
// end its block.
std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// True when `line` is "key=..." (key without regard to case); *value is what follows '='.
bool IsKeyLine(std::string_view line, std::string_view key, std::string_view* value) {
  // The length test comes first so that the index and the comparison below stay inside the line.
  // "MessageId=" passes with an empty value, which ParseId then refuses.
  if (line.size() <= key.size() || line[key.size()] != '=') return false;
  if (strncasecmp(line.data(), key.data(), key.size()) != 0) return false;
  *value = line.substr(key.size() + 1);
  return true;
}

bool ParseId(std::string_view value, uint32_t* id) {
  const std::string digits(value);
  if (digits.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it, so an old error would make a good
  // number fail.
  errno = 0;
  // Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. The *end test below refuses
  // trailing characters, as in "12x".
  const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > UINT32_MAX || digits[0] == '-') return false;
  *id = static_cast<uint32_t>(parsed);
  return true;
}

bool IsIgnoredKeyLine(std::string_view line) {
  std::string_view value;
  for (const char* key : kIgnoredKeys) {
    if (IsKeyLine(line, key, &value)) return true;
  }
  return false;
}

// Reads the catalogue line by line: between blocks, in a block's header, in its text.
class CatalogParser {
 public:
  explicit CatalogParser(std::unordered_map<uint32_t, std::string>* texts) : m_texts(texts) {}

  // False at the first line that does not fit; `Line()` names it.
  bool Feed(std::string_view line) {
    // Counted before the line is judged, so after a failure Line() is the 1-based number of the
    // line refused.
    ++m_line;
    line = StripCr(line);
    switch (m_state) {
      case State::kBetween: return Between(line);
      case State::kHeader: return Header(line);
      case State::kText: return Text(line);
    }
    return false;
  }

  // False when the last block has no closing ".".
  bool Finish() {
    ++m_line;
    return m_state == State::kBetween;
  }

  size_t Line() const { return m_line; }

 private:
  enum class State { kBetween, kHeader, kText };

  bool Between(std::string_view line) {
    if (line.empty() || line.front() == ';') return true;
    m_ids.clear();
    m_state = State::kHeader;
    std::string_view value;
    return IsKeyLine(line, "MessageId", &value) && AddId(value);
  }

  bool Header(std::string_view line) {
    std::string_view value;
    if (IsKeyLine(line, "MessageId", &value)) return AddId(value);
    if (IsIgnoredKeyLine(line)) return true;
    // The first line that is no header key already belongs to the text, so it goes on to Text. A
    // "." here closes a block whose text is empty.
    m_state = State::kText;
    m_text.clear();
    m_textLines = 0;
    return Text(line);
  }

  bool Text(std::string_view line) {
    if (line == ".") return Close();
    // The line count decides on the separator, not m_text.empty(), so that an empty first line is
    // kept.
    if (m_textLines++ > 0) m_text += '\n';
    m_text.append(line);
    return true;
  }

  bool AddId(std::string_view value) {
    uint32_t id = 0;
    if (!ParseId(value, &id) || m_texts->contains(id)) return false;
    // m_texts receives identifiers only in Close, so a duplicate within the same block has to be
    // looked for here.
    for (uint32_t seen : m_ids) {
      if (seen == id) return false;
    }
    m_ids.push_back(id);
    return true;
  }

  bool Close() {
    for (uint32_t id : m_ids) (*m_texts)[id] = m_text;
    m_state = State::kBetween;
    return true;
  }

  std::unordered_map<uint32_t, std::string>* m_texts;  // borrowed for the parse
  State m_state = State::kBetween;
  std::vector<uint32_t> m_ids;
  std::string m_text;
  size_t m_textLines = 0;
  size_t m_line = 0;
};

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL; n alone gives the length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.find_last_of('/'));
}

}  // namespace

uint32_t MessageCatalog::Parse(std::string_view text, size_t* badLine) {
  std::unordered_map<uint32_t, std::string> texts;
  CatalogParser parser(&texts);
  size_t start = 0;
  bool ok = true;
  // A final '\n' leaves start at text.size() and so adds no empty line. Empty text feeds nothing
  // and gives an empty catalogue with success.
  while (ok && start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ok = parser.Feed(text.substr(start, end - start));
    start = end + 1;
  }
  if (ok) ok = parser.Finish();
  if (!ok) {
    if (badLine != nullptr) *badLine = parser.Line();
    m_texts.clear();
    return kErrorInvalidData;
  }
  // Replaces the table, does not merge: identifiers from an earlier Parse are gone.
  m_texts = std::move(texts);
  return kErrorSuccess;
}

uint32_t MessageCatalog::Load(const std::string& path, size_t* badLine) {
  std::ifstream in(path, std::ios::binary);
  // The stream does not say why it failed to open, so access tells a missing file from one that
  // exists but cannot be opened.
  if (!in) return access(path.c_str(), F_OK) == 0 ? kErrorAccessDenied : kErrorFileNotFound;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Checked before the buffer is allocated; tellg gives -1 on failure. Errors up to this point and
  // in the read leave the earlier texts in place, unlike a failed Parse.
  if (size < 0 || size > kMaxCatalogBytes) return kErrorInvalidData;
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) return kErrorReadFault;
  return Parse(text, badLine);
}

const std::string* MessageCatalog::Find(uint32_t id) const {
  const auto it = m_texts.find(id);
  // The pointer leads into m_texts, so it is good only until the next Parse or Load.
  return it == m_texts.end() ? nullptr : &it->second;
}

uint32_t FormatCatalogMessage(std::span<const MessageCatalog* const> catalogs, uint32_t id,
                              std::span<const std::string_view> inserts,
                              const MessageFormat& format, std::string* out) {
  out->clear();
  for (const MessageCatalog* catalog : catalogs) {
    const std::string* text = catalog ? catalog->Find(id) : nullptr;
    if (text == nullptr) continue;
    *out = ExpandMessage(*text, inserts, format);
    return kErrorSuccess;
  }
  return kErrorMessageNotFound;
}

std::string FindCatalogFile(std::string_view name) {
  const std::string folders[] = {ProgramFolder() + "/../share/trevel", TREVEL_BUILD_SHARE_DIR,
                                 "/usr/share/trevel"};
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + std::string(name);
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

}  // namespace platform
