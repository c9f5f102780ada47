#include "diagserver/page/report_sets.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>

namespace harrowd::page {
namespace {

namespace fs = std::filesystem;

// "Tech_Report_<name>_<14 digits>_<number>.cab": the set (all but the number) and the number.
bool SplitCabinetName(std::string_view name, std::string_view* set, int* number) {
  constexpr std::string_view kPrefix = "Tech_Report_";
  constexpr std::string_view kSuffix = ".cab";
  if (name.size() < kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  const size_t cut = stem.rfind('_');
  if (cut == std::string_view::npos || cut < 15 || cut + 1 == stem.size() || stem[cut - 15] != '_') return false;
  const std::string_view digits = stem.substr(cut + 1);
  const std::string_view time = stem.substr(cut - 14, 14);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (!std::all_of(digits.begin(), digits.end(), isDigit) || !std::all_of(time.begin(), time.end(), isDigit) ||
      digits.size() > 4 || digits[0] == '0') {
    return false;
  }
  *set = stem.substr(0, cut);
  *number = 0;
  for (char c : digits) *number = *number * 10 + (c - '0');
  return true;
}

std::string_view SetTime(std::string_view set) { return set.substr(set.size() - 14); }

std::string TimeText(std::string_view set) {
  const std::string_view d = SetTime(set);  // YYYYMMDDhhmmss
  std::string text(d.substr(0, 4));
  text.append("-").append(d.substr(4, 2)).append("-").append(d.substr(6, 2)).append(" ");
  text.append(d.substr(8, 2)).append(":").append(d.substr(10, 2)).append(":").append(d.substr(12, 2));
  return text;
}

using CabinetSets = std::map<std::string, std::map<int, CabinetFile>>;  // by set, then number

CabinetSets Cabinets(const std::string& folder) {
  CabinetSets sets;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string_view set;
    int number = 0;
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (!SplitCabinetName(name, &set, &number) || it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    sets[std::string(set)][number] = CabinetFile{name, it->file_size(ignored)};
  }
  return sets;
}

}  // namespace

std::vector<CabinetSet> ReportSets(const std::string& folder) {
  const CabinetSets sets = Cabinets(folder);
  std::vector<const CabinetSets::value_type*> whole;
  for (const auto& entry : sets) {
    if (entry.second.count(1) != 0) whole.push_back(&entry);
  }
  std::stable_sort(whole.begin(), whole.end(),
                   [](const auto* a, const auto* b) { return SetTime(a->first) > SetTime(b->first); });
  std::vector<CabinetSet> out;
  for (const auto* entry : whole) {
    CabinetSet& set = out.emplace_back(CabinetSet{TimeText(entry->first), {}});
    for (const auto& [number, cabinet] : entry->second) set.cabinets.push_back(cabinet);
  }
  return out;
}

}  // namespace harrowd::page
