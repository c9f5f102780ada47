// The event names the settings sheet offers, in the order it shows them, and the ignore list in
// the form the server stores it: names separated by semicolons, each once, no trailing separator.
// Safe for concurrent use (pure functions over the constant event table).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trayui {

// Every name of the event table, group by group in table order, with the pooled file system
// driver's group last.
std::vector<std::string> ListedEventNames();

// The pieces of a stored list, empty pieces skipped.
std::vector<std::string> SplitIgnoreList(std::string_view stored);

// The stored form of `names`: each name once, in the order given.
std::string JoinIgnoreList(const std::vector<std::string>& names);

}  // namespace trayui
