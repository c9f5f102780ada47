#include "diagserver/cab/cab_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "diagserver/cab/cab_format.h"
#include "platform/unique_fd.h"

namespace harrowd {
namespace {

constexpr size_t kTimeDigits = 14;
constexpr size_t kMaxNumberDigits = 5;   // a cabinet's index in its set has 16 bits
constexpr size_t kTemporaryLetters = 6;  // the XXXXXX that mkostemp replaces
constexpr std::string_view kExtension = ".cab";

enum class Kind { kCabinet, kBackup, kTemporary };

struct ParsedName {
  std::string time;
  int number = 0;
  Kind kind = Kind::kCabinet;
};

// The files of one set, by the time in their names.
struct SetFiles {
  std::map<int, std::string> cabinets;  // by number
  std::string backup;
  std::vector<std::string> temporaries;
};

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLettersOrDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::optional<Kind> KindOf(std::string_view suffix, int number) {
  if (suffix.empty()) return Kind::kCabinet;
  if (suffix == ".bak" && number == 1) return Kind::kBackup;
  if (suffix.size() == 1 + kTemporaryLetters && suffix[0] == '.' &&
      AllLettersOrDigits(suffix.substr(1))) {
    return Kind::kTemporary;
  }
  return std::nullopt;
}

std::optional<ParsedName> Parse(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.size() <= kTimeDigits || !AllDigits(name.substr(0, kTimeDigits)) ||
      name[kTimeDigits] != '_') {
    return std::nullopt;
  }
  ParsedName parsed{std::string(name.substr(0, kTimeDigits))};
  name.remove_prefix(kTimeDigits + 1);
  const std::string_view digits = name.substr(0, name.find('.'));
  if (digits.empty() || digits.size() > kMaxNumberDigits || digits[0] == '0' ||
      !AllDigits(digits) || !name.substr(digits.size()).starts_with(kExtension)) {
    return std::nullopt;
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), parsed.number);
  const std::optional<Kind> kind =
      KindOf(name.substr(digits.size() + kExtension.size()), parsed.number);
  if (!kind) return std::nullopt;
  parsed.kind = *kind;
  return parsed;
}

// Reports write plain files only; a folder or link of such a name is someone else's.
bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::map<std::string, SetFiles> SetsIn(const std::string& directory, const std::string& prefix) {
  std::map<std::string, SetFiles> sets;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return sets;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::optional<ParsedName> parsed = Parse(entry->d_name, prefix);
    if (!parsed || !IsPlainFile(directory + "/" + entry->d_name)) continue;
    SetFiles& set = sets[parsed->time];
    switch (parsed->kind) {
      case Kind::kCabinet: set.cabinets[parsed->number] = entry->d_name; break;
      case Kind::kBackup: set.backup = entry->d_name; break;
      case Kind::kTemporary: set.temporaries.emplace_back(entry->d_name); break;
    }
  }
  return sets;
}

enum class Link { kBroken, kLast, kMore };

// What the fixed header of the cabinet at `path` says of its place as cabinet `number` of its
// set: broken unless it is a cabinet of that index as long as its file.
Link LinkOf(const std::string& path, int number) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  uint8_t bytes[cab::HeaderLayout::kSize];
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 ||
      ::pread(fd.Get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
      std::memcmp(bytes, cab::kSignature, sizeof cab::kSignature) != 0) {
    return Link::kBroken;
  }
  const cab::HeaderFields header = cab::DecodeHeader(bytes);
  if (static_cast<off_t>(header.cabinetSize) != st.st_size || header.cabinetIndex != number - 1)
    return Link::kBroken;
  return (header.flags & cab::kFlagNextCabinet) != 0 ? Link::kMore : Link::kLast;
}

// How many cabinets from the first make the whole set: each in place up to one that names no
// next cabinet; 0 when the chain breaks before.
int WholeLength(const std::string& directory, const std::map<int, std::string>& cabinets) {
  for (int number = 1;; ++number) {
    const auto cabinet = cabinets.find(number);
    if (cabinet == cabinets.end()) return 0;
    const Link link = LinkOf(directory + "/" + cabinet->second, number);
    if (link == Link::kBroken) return 0;
    if (link == Link::kLast) return number;
  }
}

}  // namespace

std::vector<std::string> RemoveCabinetLeftovers(const std::string& directory,
                                                const std::string& prefix) {
  std::vector<std::string> removed;
  const auto remove = [&](const std::string& name) {
    if (::unlink((directory + "/" + name).c_str()) == 0) removed.push_back(name);
  };
  for (auto& [time, set] : SetsIn(directory, prefix)) {
    std::sort(set.temporaries.begin(), set.temporaries.end());
    for (const std::string& name : set.temporaries) remove(name);
    const int whole = WholeLength(directory, set.cabinets);
    for (const auto& [number, name] : set.cabinets) {
      if (number > whole) remove(name);
    }
    // A backup stays beside the whole set that replaced its cabinet, as after any report.
    if (!set.backup.empty() && whole == 0) remove(set.backup);
  }
  return removed;
}

}  // namespace harrowd
