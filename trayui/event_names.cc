/*
 * Supplies the event names for the filter page and converts the ignore list between its stored
 * text and a vector of names. Splitting and joining share one separator, so a name that contained
 * it would not survive the round trip.
 */
#include "trayui/event_names.h"

#include <algorithm>

#include "service/events.h"

namespace trayui {
namespace {

constexpr std::string_view kPooledFsGroup = "PAVFSEV_";
constexpr char kSeparator = ';';

bool InPooledFsGroup(const EventNameRow& row) { return std::string_view(row.name).starts_with(kPooledFsGroup); }

void AppendRows(bool pooledFs, std::vector<std::string>* names) {
  for (const EventNameRow& row : g_eventNameTable) {
    if (InPooledFsGroup(row) == pooledFs) names->emplace_back(row.name);
  }
}

}  // namespace

std::vector<std::string> ListedEventNames() {
  std::vector<std::string> names;
  names.reserve(kEventNameRows);
  // Two passes over the table, the second for the pooled group, keep the table order within each
  // part.
  AppendRows(false, &names);
  AppendRows(true, &names);
  return names;
}

std::vector<std::string> SplitIgnoreList(std::string_view stored) {
  std::vector<std::string> pieces;
  while (!stored.empty()) {
    // Without a separator, find gives npos and the minimum makes the rest one piece. "A;;B" yields
    // A, an empty piece that is skipped, then B.
    const size_t end = std::min(stored.find(kSeparator), stored.size());
    if (end != 0) pieces.emplace_back(stored.substr(0, end));
    stored.remove_prefix(std::min(end + 1, stored.size()));
  }
  return pieces;
}

std::string JoinIgnoreList(const std::vector<std::string>& names) {
  std::string stored;
  // These views point into names, which outlives them.
  std::vector<std::string_view> written;
  for (const std::string& name : names) {
    if (std::find(written.begin(), written.end(), name) != written.end()) continue;
    if (!stored.empty()) stored += kSeparator;
    stored += name;
    written.push_back(name);
  }
  return stored;
}

}  // namespace trayui
