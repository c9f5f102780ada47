// The technical reports whose cabinets lie in the report folder, as the cabinets' names tell them:
// "Tech_Report_<name>_<YYYYMMDDhhmmss>_<number>.cab", a set of cabinets per report. A report
// gives its first cabinet its name last, so a set with a first cabinet is whole. `trevel status`
// shows the newest; the Sentrel page lists those its server did not make itself.
// Thread-compatible: each call reads the folder on its caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harrowd::page {

struct CabinetFile {
  std::string name;
  uintmax_t bytes = 0;
};

struct CabinetSet {
  std::string time;                   // "YYYY-MM-DD HH:MM:SS", as the names give it (local time)
  std::vector<CabinetFile> cabinets;  // by number
};

// The whole sets of `folder`, newest first; links and files that are no regular files are not
// cabinets.
std::vector<CabinetSet> ReportSets(const std::string& folder);

}  // namespace harrowd::page
