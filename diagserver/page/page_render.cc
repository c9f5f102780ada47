/*
 * Builds the whole page as one string from a PageFacts, reading no file and asking nobody.
 * RenderPage joins Head with one function per card or table; each of these returns finished markup
 * and leans on helpers such as Esc, Pill and Fact. Text from outside goes through Esc where it
 * enters the markup, and once only, since a second pass would show the character references
 * themselves. PageTime writes the times shown, and PageTimeOf reads such a text back.
 */
#include "diagserver/page/page_render.h"

#include <cstdio>
#include <string_view>

#include "diagserver/page/html_text.h"
#include "diagserver/typelib.h"
#include "platform/eventlog_record.h"

namespace harrowd::page {
namespace {

// The page's look: system fonts, cards on a light ground, a colour and a word for every state.
constexpr std::string_view kStyle = R"(
:root{--ink:#1d2733;--soft:#5b6b7c;--line:#e3e8ee;--ground:#f2f4f7;--brand:#1f4e79}
*{box-sizing:border-box}
body{margin:0;background:var(--ground);color:var(--ink);
font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
header{background:var(--brand);color:#fff;padding:14px 28px;display:flex;align-items:center;gap:14px;flex-wrap:wrap}
header h1{font-size:19px;font-weight:600;margin:0}
header .node{font-size:15px;opacity:.9}
header .when{margin-left:auto;font-size:12px;opacity:.8}
main{max-width:1180px;margin:0 auto;padding:18px 28px 28px}
.row{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:16px;margin-bottom:16px}
section{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(16,24,40,.1);padding:14px 18px;margin-bottom:16px}
.row section{margin-bottom:0}
h2{font-size:12px;text-transform:uppercase;letter-spacing:.07em;color:var(--soft);margin:0 0 10px}
dl{display:grid;grid-template-columns:max-content 1fr;gap:5px 16px;margin:0}
dt{color:var(--soft)}dd{margin:0;font-weight:500;overflow-wrap:anywhere}
table{width:100%;border-collapse:collapse}
th{text-align:left;font-size:12px;font-weight:600;color:var(--soft);border-bottom:1px solid var(--line);padding:6px 8px}
td{padding:6px 8px;border-bottom:1px solid var(--line);vertical-align:baseline}
.wrap{overflow-wrap:anywhere}.nowrap{white-space:nowrap}
tr:last-child td{border-bottom:0}
.mono{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:12.5px}
.num{text-align:right}
.pill{display:inline-block;padding:1px 9px;border-radius:10px;font-size:12px;font-weight:600;white-space:nowrap}
.good{background:#e3f4e8;color:#18713a}.bad{background:#fde8e7;color:#b42318}
.warn{background:#fff3dc;color:#9a5800}.info{background:#e5effa;color:#1f5fa8}.dim{background:#eef1f4;color:#4a5866}
tr.error td:first-child{box-shadow:inset 4px 0 #d92d20}tr.warning td:first-child{box-shadow:inset 4px 0 #f0a020}
tr.information td:first-child{box-shadow:inset 4px 0 #4b8fd9}tr.other td:first-child{box-shadow:inset 4px 0 #a7b2be}
.report{border-top:1px solid var(--line);padding:10px 0}.report:first-of-type{border-top:0;padding-top:0}
.report h3{font-size:14px;margin:0 0 6px}
.files{margin:6px 0 0;padding-left:18px}
a{color:#1f5fa8}
.text{white-space:pre-wrap;overflow-wrap:anywhere}
.none{color:var(--soft);font-style:italic}
footer{color:var(--soft);font-size:12px;text-align:center;padding:0 0 18px}
)";

std::string Esc(std::string_view text) { return HtmlText(text); }

// `kind` goes in unescaped, so it must be one of kStyle's own classes (good, bad, warn, info,
// dim); `word` may be any text.
std::string Pill(std::string_view kind, std::string_view word) {
  return "<span class=\"pill " + std::string(kind) + "\">" + Esc(word) + "</span>";
}

// `html` is taken as finished markup: the caller escapes what it puts there, and only `term` is
// escaped here.
std::string Fact(std::string_view term, const std::string& html) {
  return "<dt>" + Esc(term) + "</dt><dd>" + html + "</dd>";
}

// Steps of 1024: 1023 gives "1023 bytes", 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB", which
// is also the unit for all larger sizes.
std::string SizeText(uintmax_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%ju bytes", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

std::string NameList(const std::vector<std::string>& names) {
  if (names.empty()) return "<span class=\"none\">none</span>";
  std::string html;
  for (const std::string& name : names) html += (html.empty() ? "" : ", ") + Esc(name);
  return html;
}

// --- this node and the cloud ---------------------------------------------------------------------

std::string RoleText(const CloudFacts& cloud) {
  const Member* self = cloud.Self();
  // Tested before `self`: a stopped engine leaves no members either, and the node would read as
  // missing from the directory.
  if (!cloud.engineRuns) return "unknown (the engine is not running)";
  if (self == nullptr) return "not in the engine's directory";
  if (!self->node.anchor) return "member";
  return "anchor with " + std::to_string(self->node.votes) + (self->node.votes == 1 ? " vote" : " votes");
}

std::string ThisNode(const PageFacts& facts) {
  const CloudFacts& cloud = facts.cloud;
  std::string html = "<section><h2>This node</h2><dl>";
  // The engine's name for this node comes before the computer's own; Head chooses the same way, so
  // that heading and card agree.
  html += Fact("Name", Esc(cloud.engine.self ? cloud.engine.self->name : facts.computer));
  if (cloud.engine.self) html += Fact("Identifier", "<span class=\"mono\">" + Esc(cloud.engine.self->clid) + "</span>");
  html += Fact("Role", Esc(RoleText(cloud)));
  html += Fact("Engine", cloud.engineRuns ? Esc(cloud.engine.phase) : Pill("bad", "not running"));
  return html + "</dl></section>";
}

std::string CloudPart(const CloudFacts& cloud) {
  std::string html = "<section><h2>Cloud</h2><dl>";
  html += Fact("Name", cloud.cloud.empty() ? "<span class=\"none\">none set up</span>" : Esc(cloud.cloud));
  // The name comes from this node's configuration and is shown in any case; the facts below come
  // from the engine and would be mere defaults without it.
  if (cloud.engineRuns) {
    html += Fact("Directory instance", std::to_string(cloud.engine.directoryInstance));
    // Every quorum word but "held" ends here as "not held", "not configured" among them.
    html += Fact("Quorum", cloud.QuorumHeld() ? Pill("good", "held") : Pill("bad", "not held"));
    html += Fact("Votes up", std::to_string(cloud.votesUp) + " of " + std::to_string(cloud.votesAll));
  }
  return html + "</dl></section>";
}

std::string MemberRow(const Member& m, bool self) {
  // The six cells follow the order of the column heads in Members; change both together.
  std::string html = "<tr><td class=\"wrap\">" + Esc(m.node.name) + (self ? " <span class=\"pill dim\">this node</span>" : "");
  html += "</td><td class=\"mono\">" + Esc(m.node.clid) + "</td><td class=\"mono\">";
  html += m.address ? Esc(*m.address) : "<span class=\"none\">unknown</span>";
  html += "</td><td>" + std::string(m.node.anchor ? "anchor" : "member") + "</td><td class=\"num\">";
  html += std::to_string(m.node.votes) + "</td><td>" + (m.node.up ? Pill("good", "up") : Pill("bad", "down"));
  return html + "</td></tr>";
}

std::string Members(const CloudFacts& cloud) {
  std::string html = "<section><h2>Members</h2>";
  if (!cloud.engineRuns) return html + "<p class=\"none\">The engine is not running.</p></section>";
  html += "<table><thead><tr><th>Name</th><th>Identifier</th><th>Address</th><th>Role</th>"
          "<th class=\"num\">Votes</th><th>As the engine sees it</th></tr></thead><tbody>";
  const Member* self = cloud.Self();
  // The row of this node is found by address, as Self() points into cloud.members; looping over
  // copies would mark none.
  for (const Member& m : cloud.members) html += MemberRow(m, &m == self);
  return html + "</tbody></table></section>";
}

// --- the diagnostics server ------------------------------------------------------------------------

std::string StateHtml(const PageFacts& facts) {
  // The state counts only while the server runs; a state without a name below is shown as its
  // number.
  if (!facts.serverRunning) return Pill("dim", "stopped");
  switch (facts.state) {
    case ASTState_NoError: return Pill("good", "NoError");
    case ASTState_ReportReady: return Pill("warn", "ReportReady");
  }
  return Pill("dim", std::to_string(facts.state));
}

std::string SeverityText(uint32_t level) {
  switch (level) {
    case 1: return "1: errors";
    case 2: return "2: errors and warnings";
    case 4: return "4: errors, warnings and information";
  }
  return std::to_string(level);
}

std::string Server(const PageFacts& facts) {
  const SentrelSettings& s = facts.settings;
  std::string html = "<section><h2>Diagnostics server</h2><dl>";
  html += Fact("State", StateHtml(facts));
  html += Fact("Reports on", Esc(SeverityText(s.severityLevel)));
  html += Fact("Events ignored", s.filterEventList.empty() ? "<span class=\"none\">none</span>"
                                                          : "<span class=\"mono\">" + Esc(s.filterEventList) + "</span>");
  // Only the low byte decides: 0x101 gives "every node", 0x100 gives "this node".
  html += Fact("A report gathers", (s.dataCollectionFlag & 0xFF) != 0 ? "every node" : "this node");
  return html + "</dl></section>";
}

// --- reports ---------------------------------------------------------------------------------------

std::string FileLink(const FileFacts& file) {
  // Without a size the file is taken to be gone and a link would lead nowhere, so the name stands
  // alone.
  if (!file.bytes) return Esc(file.name) + " <span class=\"none\">(no longer there)</span>";
  // UrlSegment makes the name fit a path and Esc then makes it fit the attribute: "a b.cab" is
  // linked as a%20b.cab and shown as written. The link is relative, so the TechReport folder must
  // lie beside the page.
  return "<a href=\"TechReport/" + Esc(UrlSegment(file.name)) + "\">" + Esc(file.name) + "</a> (" +
         SizeText(*file.bytes) + ")";
}

std::string Report(const PageReport& report, const FileFacts& eventFile) {
  std::string html = "<div class=\"report\"><h3>" + Esc(PageTime(report.note.began)) + "</h3><dl>";
  // For an earlier report the trigger and the nodes are not known, so only its time is read from
  // the note.
  if (report.earlier) {
    html += Fact("Triggered by", "<span class=\"none\">not known: made before this server started</span>");
  } else {
    html += Fact("Triggered by", Esc(report.note.trigger));
    html += Fact("Nodes gathered", NameList(report.note.gathered));
    html += Fact("Left out", NameList(report.note.leftOut));
  }
  html += "</dl><ul class=\"files\">";
  for (const FileFacts& cabinet : report.cabinets) html += "<li>" + FileLink(cabinet) + "</li>";
  // The list is never empty: the event file closes it even when no cabinet was written. That file
  // is the same for every report on the page.
  if (report.cabinets.empty()) html += "<li class=\"none\">no cabinet was written</li>";
  return html + "<li>" + FileLink(eventFile) + "</li></ul></div>";
}

std::string Reports(const PageFacts& facts) {
  std::string html = "<section><h2>Technical reports</h2>";
  if (facts.reports.empty()) return html + "<p class=\"none\">No report yet.</p></section>";
  for (const PageReport& report : facts.reports) html += Report(report, facts.eventFile);
  return html + "</section>";
}

// --- events ----------------------------------------------------------------------------------------

struct Severity {
  // The class of the table row, by which kStyle colours the bar at the left of its first cell.
  const char* row;
  const char* pill;
  const char* word;
};

Severity SeverityOf(uint16_t type) {
  switch (type) {
    case platform::kEventTypeError: return {"error", "bad", "Error"};
    case platform::kEventTypeWarning: return {"warning", "warn", "Warning"};
    case platform::kEventTypeInformation: return {"information", "info", "Information"};
  }
  return {"other", "dim", "Other"};
}

std::string EventRow(const PageEvent& e) {
  const Severity severity = SeverityOf(e.type);
  // The message cell has the class "text", whose pre-wrap style keeps the line feeds and runs of
  // spaces of a message; blanks added around the text in the markup would show as well.
  std::string html = "<tr class=\"" + std::string(severity.row) + "\"><td class=\"mono num\">" +
                     std::to_string(e.number) + "</td><td class=\"mono nowrap\">" + Esc(PageTime(e.time)) + "</td><td>" +
                     Pill(severity.pill, severity.word) + "</td><td class=\"wrap\">" + Esc(e.source) +
                     "</td><td class=\"mono nowrap\">" +
                     Esc(e.name) + "</td><td class=\"text\">" + Esc(e.text);
  return html + "</td></tr>";
}

std::string Events(const std::deque<PageEvent>& events) {
  std::string html = "<section><h2>Last events</h2>";
  if (events.empty()) return html + "<p class=\"none\">The event log is empty.</p></section>";
  html += "<table><thead><tr><th class=\"num\">#</th><th>Time</th><th>Severity</th><th>Source</th><th>Event</th>"
          "<th>Message</th></tr></thead><tbody>";
  // The events come oldest first, so walking backwards puts the newest at the top.
  for (auto it = events.rbegin(); it != events.rend(); ++it) html += EventRow(*it);
  return html + "</tbody></table></section>";
}

std::string Head(const PageFacts& facts) {
  const std::string node = facts.cloud.engine.self ? facts.cloud.engine.self->name : facts.computer;
  // HtmlText writes its replacement character as UTF-8 bytes and passes other bytes through, so
  // this charset must stay.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kPageRefreshSeconds) + "\">";
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  // kStyle goes in unescaped: it is a constant of this program, and character references are not
  // decoded inside a style element.
  html += "<title>Trevel Sentrel: " + Esc(node) + "</title><style>" + std::string(kStyle) + "</style></head>\n<body>";
  html += "<header><h1>Trevel Sentrel</h1><span class=\"node\">" + Esc(node) + "</span>" + StateHtml(facts);
  // A ready report is announced only for a running server, in step with StateHtml.
  if (facts.serverRunning && facts.state == ASTState_ReportReady) html += "<span>a technical report is ready</span>";
  return html + "<span class=\"when\">written " + Esc(facts.updated) + "</span></header>\n";
}

}  // namespace

std::string PageTime(std::time_t when) {
  tm local{};
  // The "?" stays when the time cannot be turned into local time.
  char text[32] = "?";
  if (localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Reads what PageTime wrote, again as local time; 0 stands for a text that cannot be read, such as
// PageTime's "?".
std::time_t PageTimeOf(const std::string& text) {
  tm local{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  // strptime stops once its format is used up, so anything left after the seconds must be refused
  // here.
  if (end == nullptr || *end != '\0') return 0;
  // -1 lets mktime find out whether daylight saving time was in force; the 0 left by the
  // initialisation would put summer times an hour off in zones that have it.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  return when == -1 ? 0 : when;
}

std::string RenderPage(const PageFacts& facts) {
  // No clock is read for the page: the time of writing comes in as facts.updated, so equal facts
  // give equal text, which is what PageFile::Offer compares.
  std::string html = Head(facts) + "<main><div class=\"row\">" + ThisNode(facts) + CloudPart(facts.cloud) +
                     Server(facts) + "</div>\n";
  html += Members(facts.cloud) + "\n" + Reports(facts) + "\n" + Events(facts.events) + "\n</main>";
  html += "<footer>Written by the diagnostics server of this node; the page reads itself again every " +
          std::to_string(kPageRefreshSeconds) + " seconds.</footer></body></html>\n";
  return html;
}

}  // namespace harrowd::page
