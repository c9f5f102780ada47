#include "diagserver/page/sentrel_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "diagserver/page/event_tail.h"
#include "diagserver/page/page_file.h"
#include "diagserver/page/report_sets.h"
#include "platform/eventlog.h"
#include "platform/host.h"

namespace harrowd::page {
namespace {

FileFacts FileIn(const std::string& folder, const std::string& name) {
  struct stat status {};
  const std::string path = folder + "/" + name;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {name, std::nullopt};
  return {name, static_cast<uintmax_t>(status.st_size)};
}

// What the page's thread keeps between looks: the file, the events read so far, the members'
// addresses the anchors gave, the last facts.
class Keeper {
 public:
  Keeper(std::string page, std::string reportFolder)
      : file_(std::move(page), kPageSpacing), folder_(std::move(reportFolder)),
        events_(platform::EventStorePath(), kPageEvents) {}

  std::chrono::steady_clock::time_point NextWrite() const { return file_.NextWrite(); }

  void Look(int32_t state, const std::deque<ReportNote>& reports) {
    facts_.computer = platform::ComputerName();
    facts_.cloud = GatherCloudFacts(&addresses_);
    facts_.state = state;
    facts_.settings = ReadSentrelSettings();
    static_cast<void>(events_.Refresh());
    facts_.events = events_.Events();
    facts_.reports.clear();
    for (const ReportNote& note : reports) facts_.reports.push_back(ReportOf(note));
    AddEarlierReports(reports);
    facts_.eventFile = FileIn(folder_, "Events.txt");
    Write();
  }

  void WriteStopped() {
    facts_.serverRunning = false;
    Write();
  }

 private:
  // The whole sets of the folder that no report of this server made, newest first, up to the
  // page's number of reports.
  void AddEarlierReports(const std::deque<ReportNote>& noted) {
    for (const CabinetSet& set : ReportSets(folder_)) {
      if (facts_.reports.size() >= kPageReports) return;
      if (Noted(noted, set.cabinets.front().name)) continue;
      PageReport report{{PageTimeOf(set.time), {}, {}, {}, {}}, {}, true};
      for (const CabinetFile& c : set.cabinets) report.cabinets.push_back({c.name, c.bytes});
      facts_.reports.push_back(std::move(report));
    }
  }

  static bool Noted(const std::deque<ReportNote>& noted, const std::string& cabinet) {
    return std::any_of(noted.begin(), noted.end(), [&cabinet](const ReportNote& note) {
      return std::find(note.cabinets.begin(), note.cabinets.end(), cabinet) != note.cabinets.end();
    });
  }

  PageReport ReportOf(const ReportNote& note) const {
    PageReport report{note, {}};
    for (const std::string& name : note.cabinets) report.cabinets.push_back(FileIn(folder_, name));
    return report;
  }

  // The time it was written is not a change of the page.
  void Write() {
    facts_.updated.clear();
    std::string unstamped = RenderPage(facts_);
    if (unstamped == lastUnstamped_) return;
    facts_.updated = PageTime(std::time(nullptr));
    if (file_.Offer(RenderPage(facts_), std::chrono::steady_clock::now()) == PageFile::Outcome::kWritten) {
      lastUnstamped_ = std::move(unstamped);
    }
  }

  PageFile file_;
  std::string folder_;
  EventTail events_;
  MemberAddresses addresses_;
  PageFacts facts_;
  std::string lastUnstamped_;
};

}  // namespace

SentrelPage& SentrelPage::Process() {
  static SentrelPage page;
  return page;
}

void SentrelPage::NoteState(int32_t state) {
  std::lock_guard lock(mu_);
  notes_.state = state;
  touched_ = true;
  changed_.notify_one();
}

void SentrelPage::NoteReport(ReportNote note) {
  std::lock_guard lock(mu_);
  notes_.reports.push_front(std::move(note));
  if (notes_.reports.size() > kPageReports) notes_.reports.pop_back();
  touched_ = true;
  changed_.notify_one();
}

void SentrelPage::Touch() {
  std::lock_guard lock(mu_);
  touched_ = true;
  changed_.notify_one();
}

void SentrelPage::Start(std::string page, std::string reportFolder) {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
    touched_ = true;
  }
  thread_ = std::thread([this, page = std::move(page), folder = std::move(reportFolder)] { Run(page, folder); });
}

void SentrelPage::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    changed_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

// A look waits for something told or for the recheck, then for the spacing since the last look
// (a stop ends either wait), and gathers with the lock released.
void SentrelPage::Run(const std::string& page, const std::string& reportFolder) {
  Keeper keeper(page, reportFolder);
  std::unique_lock lock(mu_);
  Clock::time_point nextLook = Clock::now();
  for (;;) {
    changed_.wait_until(lock, nextLook + kPageRecheck, [this] { return stopping_ || touched_; });
    if (changed_.wait_until(lock, nextLook, [this] { return stopping_; })) break;
    touched_ = false;
    const Notes notes = notes_;
    lock.unlock();
    keeper.Look(notes.state, notes.reports);
    nextLook = Clock::now() + kPageSpacing;
    lock.lock();
  }
  lock.unlock();
  std::this_thread::sleep_until(keeper.NextWrite());
  keeper.WriteStopped();
}

}  // namespace harrowd::page
