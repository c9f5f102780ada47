#include "service/statustext.h"

#include <unistd.h>

#include <cstdio>

#include "common/progfile.h"
#include "platform/messages.h"
#include "platform/syscall.h"

namespace {

constexpr size_t kLineWidth = 72;
// The status catalogue keeps the socket errors under this prefix.
constexpr uint32_t kSocketErrorPrefix = 0xE0000000;

constexpr const char kStatusCatalog[] = "quell.mc";
constexpr const char kSystemCatalog[] = "system.mc";

// The status catalogue, then the system's; either may be missing (nothing is reported).
class TextCatalogs {
 public:
  TextCatalogs() {
    const std::string statusPath = StatusCatalogPath();
    // A catalogue that cannot be read formats nothing, and the text falls back to the number.
    if (!statusPath.empty()) static_cast<void>(m_status.Load(statusPath));
    const std::string systemPath = platform::FindCatalogFile(kSystemCatalog);
    if (!systemPath.empty()) static_cast<void>(m_system.Load(systemPath));
  }

  uint32_t Format(uint32_t code, std::string* out) const {
    const platform::MessageCatalog* const order[] = {&m_status, &m_system};
    const platform::MessageFormat format{.maxWidth = kLineWidth, .ignoreInserts = true};
    return platform::FormatCatalogMessage(order, code, {}, format, out);
  }

 private:
  platform::MessageCatalog m_status;
  platform::MessageCatalog m_system;
};

// Loaded on the first use in the process and kept until it ends.
const TextCatalogs& Catalogs() {
  static const TextCatalogs catalogs;
  return catalogs;
}

}  // namespace

std::string StatusCatalogPath() {
  char path[4096];
  if (ProgramFilePath(kStatusCatalog, path, sizeof path) == 0 && access(path, R_OK) == 0) {
    return path;
  }
  return platform::FindCatalogFile(kStatusCatalog);
}

StatusText::StatusText(ClStatus status) : m_status(status) { Catalogs(); }

const char* StatusText::Text() {
  if (m_present) return m_text.c_str();
  const uint32_t code = m_status.Code();
  m_found = LookUp(code);
  if (!m_found && m_status.IsSocket()) m_found = LookUp(code | kSocketErrorPrefix);
  if (!m_found) {
    char fallback[42];
    std::snprintf(fallback, sizeof fallback, "Error = %u (0x%x)", code, code);
    m_text = fallback;
  }
  m_present = true;
  return m_text.c_str();
}

bool StatusText::LookUp(uint32_t code) {
  return Catalogs().Format(code, &m_text) == platform::kErrorSuccess;
}
