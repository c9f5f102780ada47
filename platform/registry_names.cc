/*
 * Checks, splits and folds names. The views SplitKeyPath hands out point into the caller's path
 * and are valid only as long as its characters are. SameName and Folded share one folding
 * function, so a lookup by folded name agrees with a direct comparison.
 */
#include "platform/registry_names.h"

#include <string>

#include "platform/registry.h"
#include "platform/syscall.h"

namespace platform::regnames {
namespace {

// The store's NOCASE collation folds ASCII only, whatever the locale; so does this.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint32_t CheckValueName(std::string_view name) {
  if (name.size() > kRegMaxNameLength) return kErrorInvalidParameter;
  if (name.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  return kErrorSuccess;
}

uint32_t SplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
  names->clear();
  if (path.empty()) return kErrorSuccess;
  for (;;) {
    size_t cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    // A trailing backslash fails here on the next round: "a\" yields "a", then an empty name.
    // Names already split stay in `*names` after a failure.
    if (name.empty() || CheckValueName(name) != kErrorSuccess) return kErrorInvalidParameter;
    names->push_back(name);
    if (cut == std::string_view::npos) return kErrorSuccess;
    path.remove_prefix(cut + 1);
  }
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

}  // namespace platform::regnames
