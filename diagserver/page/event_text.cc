#include "diagserver/page/event_text.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/event_source.h"
#include "platform/messages.h"
#include "platform/syscall.h"

namespace harrowd::page {
namespace {

// The longest message file name, as the system's paths were bounded.
constexpr size_t kMaxPath = 260;

// `text` with each %NAME% replaced by that environment variable (an unknown one stays as
// written); false when the result is empty or longer than a path may be.
bool ExpandEnvironment(std::string_view text, std::string* out) {
  out->clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('%', at);
    const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out->append(text.substr(at));
      break;
    }
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out->append(text.substr(at, open - at));
    out->append(value != nullptr ? std::string_view(value) : text.substr(open, close - open + 1));
    at = close + 1;
  }
  return !out->empty() && out->size() < kMaxPath;
}

}  // namespace

bool FormatMessageText(const platform::EventRecordView& view, std::string* text) {
  const std::string registered = ReadEventMessageFile(std::string(view.source).c_str());
  std::string path;
  if (registered.empty() || registered.size() >= kMaxPath || !ExpandEnvironment(registered, &path)) return false;
  platform::MessageCatalog catalog;
  if (catalog.Load(path) != platform::kErrorSuccess) return false;
  const size_t count = std::min({view.strings.size(), kMaxEventInserts, size_t{view.header.numStrings}});
  const std::span<const std::string_view> inserts(view.strings.data(), count);
  const platform::MessageCatalog* const catalogs[] = {&catalog};
  if (platform::FormatCatalogMessage(catalogs, view.header.eventId, inserts, {}, text) != platform::kErrorSuccess) {
    text->clear();
  }
  return true;
}

}  // namespace harrowd::page
