// The Sentrel page's facts and the page made of them: one self-contained HTML file (its style
// inline, no script, nothing fetched from elsewhere) that shows this node and its role, the
// cloud, every member as the engine sees it, the diagnostics server's State and settings, the
// last technical reports with links to their files, and the newest events. Every text that comes
// from the registry, the wire or the event log goes in through HtmlText or UrlSegment.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "diagserver/page/cloud_facts.h"
#include "diagserver/page/event_tail.h"
#include "diagserver/settings/sentrel_settings.h"

namespace harrowd::page {

// How often a browser showing the page reads it again.
inline constexpr int kPageRefreshSeconds = 5;

// What the report itself tells of one technical report.
struct ReportNote {
  std::time_t began = 0;
  std::string trigger;  // the event that triggered it, or who asked for it
  std::vector<std::string> gathered;  // the nodes whose parts it holds
  std::vector<std::string> leftOut;   // the nodes it could not reach or that did not answer
  std::vector<std::string> cabinets;  // the names of its cabinets in the report folder
};

// A file of the report folder; no size when it is no longer there.
struct FileFacts {
  std::string name;
  std::optional<uintmax_t> bytes;
};

struct PageReport {
  ReportNote note;
  std::vector<FileFacts> cabinets;
  // A report found in the folder that this server did not make: only its time and its cabinets
  // are known.
  bool earlier = false;
};

struct PageFacts {
  std::string computer;  // this computer's name
  CloudFacts cloud;
  bool serverRunning = true;
  int32_t state = 0;  // ASTState
  SentrelSettings settings;
  std::vector<PageReport> reports;  // this server's newest first, then the earlier ones
  FileFacts eventFile;              // Events.txt
  std::deque<PageEvent> events;     // oldest first
  std::string updated;              // when the facts were gathered, as the page shows it
};

std::string RenderPage(const PageFacts& facts);

// Local time as the page shows it: "YYYY-MM-DD HH:MM:SS".
std::string PageTime(std::time_t when);
// The time of such a text; 0 when it is none.
std::time_t PageTimeOf(const std::string& text);

}  // namespace harrowd::page
