// The Sentrel page: texts from the registry, the wire and the event log go in as text only (in the
// page and in its links), the page's file is replaced whole, in the server's file mode, only when
// its text changed and never sooner than the spacing after the last write, and the report folder's
// whole sets of cabinets are its reports, its events are the newest of the log, and the members' addresses the anchors gave are asked for
// once, not at every look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagserver/page/cloud_facts.h"
#include "diagserver/page/event_tail.h"
#include "diagserver/page/html_text.h"
#include "diagserver/page/page_file.h"
#include "diagserver/page/page_render.h"
#include "diagserver/page/report_sets.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/typelib.h"
#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "service/event_record.h"
#include "tests/support/machine_root.h"

namespace harrowd::page {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kMarkup[] = "<b>X</b>&amp;";
constexpr char kMarkupAsText[] = "&lt;b&gt;X&lt;/b&gt;&amp;amp;";

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HtmlTextTest, EveryTextGoesInAsText) {
  const struct {
    std::string text;
    std::string html;
  } cases[] = {
      {"NODE1", "NODE1"},
      {kMarkup, kMarkupAsText},
      {"\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0bell\x07" "del\x7F", 13), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD" "del\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},  // the browser shows the stray byte as U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlText(c.text), c.html) << c.text;
}

TEST(HtmlTextTest, ANameInALinkStaysOneSegment) {
  const struct {
    std::string name;
    std::string segment;
  } cases[] = {
      {"Tech_Report_Page_20270103181500_1.cab", "Tech_Report_Page_20270103181500_1.cab"},
      {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {"javascript:x", "javascript%3Ax"},
      {"a b?c#d%e&f\"g", "a%20b%3Fc%23d%25e%26f%22g"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlSegment(c.name), c.segment) << c.name;
}

// --- the page's file -------------------------------------------------------------------------------

class PageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }

  const fs::path folder_ = fs::path(testsupport::TestMachineRoot()) / "page";
  const fs::path page_ = folder_ / "AST.htm";
  const PageFile::Clock::time_point start_ = PageFile::Clock::now();
};

TEST_F(PageFileTest, WritesAChangedTextAtMostOncePerSpacing) {
  PageFile file(page_.string(), 1s);
  const struct {
    std::string text;
    std::chrono::milliseconds at;
    PageFile::Outcome outcome;
    std::string onDisk;
  } steps[] = {
      {"first", 0ms, PageFile::Outcome::kWritten, "first"},
      {"first", 10ms, PageFile::Outcome::kUnchanged, "first"},
      {"second", 999ms, PageFile::Outcome::kTooSoon, "first"},
      {"second", 1000ms, PageFile::Outcome::kWritten, "second"},
      {"second", 9000ms, PageFile::Outcome::kUnchanged, "second"},
      {"third", 9000ms, PageFile::Outcome::kWritten, "third"},
      {"", 10000ms, PageFile::Outcome::kWritten, ""},
  };
  ino_t lastInode = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text + " at " + std::to_string(step.at.count()) + " ms");
    EXPECT_EQ(file.Offer(step.text, start_ + step.at), step.outcome);
    EXPECT_EQ(Contents(page_), step.onDisk);
    struct stat status {};
    ASSERT_EQ(::stat(page_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, kReportFileMode);
    // A write is a new file renamed over the old one: a reader holds one page or the other.
    EXPECT_EQ(status.st_ino != lastInode, step.outcome == PageFile::Outcome::kWritten);
    lastInode = status.st_ino;
    EXPECT_EQ(Names(), std::vector<std::string>{"AST.htm"});  // no temporary file stays
  }
}

TEST_F(PageFileTest, ALinkInThePagesPlaceIsReplacedNotFollowed) {
  const fs::path target = folder_ / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, page_);
  PageFile file(page_.string(), 1s);
  EXPECT_EQ(file.Offer("page", start_), PageFile::Outcome::kWritten);
  EXPECT_FALSE(fs::is_symlink(page_));
  EXPECT_EQ(Contents(page_), "page");
  EXPECT_EQ(Contents(target), "kept");
}

TEST_F(PageFileTest, AMissingFolderIsMadeAndAFailedWriteIsTriedAgain) {
  const fs::path nested = folder_ / "AST" / "AST.htm";
  PageFile made(nested.string(), 1s);
  EXPECT_EQ(made.Offer("page", start_), PageFile::Outcome::kWritten);
  EXPECT_EQ(fs::status(nested.parent_path()).permissions(), static_cast<fs::perms>(kReportFolderMode));

  std::ofstream(folder_ / "file") << "a file, not a folder";
  PageFile blocked((folder_ / "file" / "AST.htm").string(), 1s);
  EXPECT_EQ(blocked.Offer("page", start_), PageFile::Outcome::kFailed);
  EXPECT_EQ(blocked.Offer("page", start_), PageFile::Outcome::kFailed);  // not taken as written
  EXPECT_EQ(blocked.NextWrite(), PageFile::Clock::time_point::min());
}

// --- the report folder's sets --------------------------------------------------------------------

using ReportSetsTest = PageFileTest;  // a folder of its own

TEST_F(ReportSetsTest, TheFoldersWholeSetsAreItsReportsNewestFirst) {
  for (const char* name : {"Tech_Report_A_20270101120000_1.cab", "Tech_Report_A_20270101120000_2.cab",
                           "Tech_Report_A_20270102120000_2.cab",  // no first cabinet: not whole
                           "Tech_Report_B_20270103120000_1.cab", "Tech_Report_B_20270103120000_01.cab",
                           "Tech_Report_A_20270101120000_3.cab.tmp", "Events.txt"}) {
    std::ofstream(folder_ / name) << name;
  }
  fs::create_symlink(folder_ / "Events.txt", folder_ / "Tech_Report_C_20270104120000_1.cab");
  fs::create_directory(folder_ / "Tech_Report_D_20270105120000_1.cab");
  const std::vector<CabinetSet> sets = ReportSets(folder_.string());
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].time, "2027-01-03 12:00:00");
  ASSERT_EQ(sets[0].cabinets.size(), 1u);
  EXPECT_EQ(sets[0].cabinets[0].name, "Tech_Report_B_20270103120000_1.cab");
  EXPECT_EQ(sets[0].cabinets[0].bytes, sets[0].cabinets[0].name.size());
  EXPECT_EQ(sets[1].time, "2027-01-01 12:00:00");
  ASSERT_EQ(sets[1].cabinets.size(), 2u);
  EXPECT_EQ(sets[1].cabinets[1].name, "Tech_Report_A_20270101120000_2.cab");
  EXPECT_EQ(PageTime(PageTimeOf(sets[1].time)), sets[1].time);
}

// --- the page ------------------------------------------------------------------------------------

// Every slot of the page that shows a text from outside holds markup.
PageFacts HostileFacts() {
  PageFacts facts;
  facts.computer = kMarkup;
  facts.cloud.cloud = kMarkup;
  facts.cloud.engineRuns = true;
  facts.cloud.engine.phase = "run";
  facts.cloud.engine.quorum = "held";
  facts.cloud.engine.self = EngineNode{kMarkup, "1.1"};
  facts.cloud.members = {{EngineNode{kMarkup, "1.1", true, 1, true}, std::string(kMarkup)},
                         {EngineNode{"NODE2", std::string("1.2") + kMarkup, false, 0, false}, std::nullopt}};
  facts.state = ASTState_ReportReady;
  facts.settings.filterEventList = kMarkup;
  const std::string cabinet = std::string("Tech_Report_") + kMarkup + "_20270103181500_1.cab";
  facts.reports = {{{0, kMarkup, {kMarkup}, {kMarkup}, {cabinet}}, {{cabinet, 1234}}},
                   {{0, {}, {}, {}, {}}, {{"Tech_Report_A_20270101120000_1.cab", 5}}, true}};
  facts.eventFile = {"Events.txt", 99};
  facts.events = {{7, platform::kEventTypeError, 0, kMarkup, kMarkup, kMarkup}};
  facts.updated = kMarkup;
  return facts;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PageRenderTest, TextsFromOutsideShowAsTextAndLinksStayInTheReportFolder) {
  const std::string html = RenderPage(HostileFacts());
  EXPECT_EQ(Count(html, "<b>"), 0u) << html;
  // The title and header, the node, the cloud, the members, the filter, the trigger, the nodes
  // gathered and left out, the cabinet's name, the event's source, name and text, the time.
  EXPECT_GE(Count(html, kMarkupAsText), 14u) << html;
  EXPECT_NE(html.find("href=\"TechReport/Tech_Report_%3Cb%3EX%3C%2Fb%3E%26amp%3B_20270103181500_1.cab\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("href=\"TechReport/Events.txt\""), std::string::npos);
  EXPECT_NE(html.find("not known: made before this server started"), std::string::npos);
  for (const char* outside : {"<script", "src=", "url(", "http://", "https://", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
}

// --- the events ------------------------------------------------------------------------------------

class EventTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(platform::EventStorePath());
    ASSERT_EQ(platform::EventStoreWriter::Open(platform::LocalEventStore(), 1 << 22, &store_), 0u);
  }

  // Records whose only string is their count, from 1; a source without a catalogue shows it.
  void Write(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string insert = std::to_string(++written_);
      const char* strings[] = {insert.c_str()};
      EventRecordInput input;
      input.source = "PageTest";
      input.computer = "node";
      input.eventId = 1;
      input.strings = strings;
      ASSERT_EQ(store_->Append(BuildEventRecord(input)), 0u);
    }
  }

  // The first and last events' strings, and how many there are.
  std::vector<std::string> Held(const EventTail& tail) const {
    const std::deque<PageEvent>& events = tail.Events();
    if (events.empty()) return {};
    return {events.front().text, events.back().text, std::to_string(events.size())};
  }

  std::unique_ptr<platform::EventStoreWriter> store_;
  int written_ = 0;
};

// A first refresh reads many records and keeps the newest; a later one adds what came since.
TEST_F(EventTailTest, KeepsTheNewestEventsAndAddsThoseWrittenSince) {
  Write(520);  // the last read holds fewer than are kept
  EventTail tail(platform::EventStorePath(), 50);
  ASSERT_TRUE(tail.Refresh());
  using Texts = std::vector<std::string>;
  EXPECT_EQ(Held(tail), (Texts{"(no message text) \"471\"", "(no message text) \"520\"", "50"}));
  Write(10);
  ASSERT_TRUE(tail.Refresh());
  EXPECT_EQ(Held(tail), (Texts{"(no message text) \"481\"", "(no message text) \"530\"", "50"}));
  ASSERT_TRUE(tail.Refresh());
  EXPECT_EQ(Held(tail), (Texts{"(no message text) \"481\"", "(no message text) \"530\"", "50"}));
}

// --- the members' addresses ----------------------------------------------------------------------

// Anchors that know the addresses in `known` and note whom they were asked for.
class FakeAnchors final : public AnchorAsker {
 public:
  Answer Ask(const EngineNode& node, std::string* address) override {
    asked.push_back(node.clid);
    if (silent) return Answer::kNoAnchor;
    const auto it = known.find(node.clid);
    if (it == known.end()) return Answer::kUnknown;
    *address = it->second;
    return Answer::kAddress;
  }

  std::map<std::string, std::string> known = {
      {"1.1", "10.0.0.1:3343"}, {"1.2", "10.0.0.2:3343"}, {"1.3", "10.0.0.3:3343"}, {"1.4", "10.0.0.4:3343"}};
  bool silent = false;
  std::vector<std::string> asked;
};

class MemberAddressesTest : public ::testing::Test {
 protected:
  // One look at `clids` (members NODE<clid> unless renamed) under `instance`: the identifiers the anchors were
  // asked for. 1.1 is in this node's own directory, as on an anchor.
  std::vector<std::string> Look(uint32_t instance, std::vector<std::string> clids) {
    members_.clear();
    for (std::string& clid : clids) {
      Member& m = members_.emplace_back();
      const auto renamed = renamed_.find(clid);
      m.node.name = renamed == renamed_.end() ? "NODE" + clid : renamed->second;
      m.node.clid = std::move(clid);
      if (m.node.clid == "1.1") m.address = "10.0.0.1:3343";
    }
    anchors_.asked.clear();
    kept_.Fill(instance, &members_, anchors_);
    return anchors_.asked;
  }

  std::vector<std::string> Addresses() const {
    std::vector<std::string> addresses;
    for (const Member& m : members_) addresses.push_back(m.address.value_or("?"));
    return addresses;
  }

  using Asked = std::vector<std::string>;
  MemberAddresses kept_;
  FakeAnchors anchors_;
  std::map<std::string, std::string> renamed_;
  std::vector<Member> members_;
};

TEST_F(MemberAddressesTest, OnlyMembersNotSeenBeforeAreAskedForAndOnesThatLeftAreForgotten) {
  EXPECT_EQ(Look(7, {"1.1", "1.2", "1.3"}), (Asked{"1.2", "1.3"}));
  EXPECT_EQ(Look(7, {"1.1", "1.2", "1.3", "1.4"}), Asked{"1.4"}) << "a member that joined";
  EXPECT_EQ(Addresses(), (Asked{"10.0.0.1:3343", "10.0.0.2:3343", "10.0.0.3:3343", "10.0.0.4:3343"}));
  EXPECT_EQ(Look(7, {"1.1", "1.2", "1.4"}), Asked{}) << "a look with nothing new asks nothing";
  EXPECT_EQ(Look(7, {"1.1", "1.2", "1.3", "1.4"}), Asked{"1.3"}) << "one that left and came back";
  renamed_["1.2"] = "RENAMED";
  EXPECT_EQ(Look(7, {"1.1", "1.2", "1.3", "1.4"}), Asked{"1.2"}) << "a member whose name changed";
  EXPECT_EQ(Look(8, {"1.1", "1.2", "1.3", "1.4"}), (Asked{"1.2", "1.3", "1.4"})) << "a changed directory";
}

TEST_F(MemberAddressesTest, WhatTheAnchorsDidNotTellIsAskedAgainAtTheNextLook) {
  anchors_.known.erase("1.3");
  EXPECT_EQ(Look(7, {"1.2", "1.3", "1.4"}), (Asked{"1.2", "1.3", "1.4"}));
  EXPECT_EQ(Addresses(), (Asked{"10.0.0.2:3343", "?", "10.0.0.4:3343"}));
  EXPECT_EQ(Look(7, {"1.2", "1.3", "1.4"}), Asked{"1.3"});
  anchors_.silent = true;
  EXPECT_EQ(Look(8, {"1.2", "1.3", "1.4"}), Asked{"1.2"}) << "no anchor answers: the others are not asked";
  EXPECT_EQ(Addresses(), (Asked{"?", "?", "?"}));
  anchors_.silent = false;
  EXPECT_EQ(Look(8, {"1.2", "1.3", "1.4"}), (Asked{"1.2", "1.3", "1.4"}));
}

}  // namespace
}  // namespace harrowd::page
