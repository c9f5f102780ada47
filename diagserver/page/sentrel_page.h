// The Sentrel page, AST/AST.htm below the server's root folder, which the tray's Open Sentrel
// shows. A thread of its own keeps it: the server's parts tell it what changed (the State, a
// report made, events read, settings written), and a telling only takes a lock for a copy, so that
// neither the main thread nor the report ever waits for the page. The thread then gathers the rest
// (the engine's status, the directory, the settings, the event log, the report files), and writes
// the page when its text changed; it looks at most once every kPageSpacing, and again after
// kPageRecheck for what nothing tells it (a member the engine sees go down).
// Safe for concurrent use; Start and Stop belong to the server's host, on its main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "diagserver/page/page_render.h"

namespace harrowd::page {

inline constexpr std::chrono::seconds kPageSpacing{1};
inline constexpr std::chrono::seconds kPageRecheck{5};
inline constexpr size_t kPageReports = 10;
inline constexpr size_t kPageEvents = 50;

class SentrelPage {
 public:
  static SentrelPage& Process();

  void NoteState(int32_t state);
  void NoteReport(ReportNote note);
  // Something the thread gathers itself may have changed (the event log, the settings).
  void Touch();

  // Starts the thread, which writes the page at `page` with the report files of `reportFolder`.
  // REQUIRES: not started.
  void Start(std::string page, std::string reportFolder);
  // Ends the thread, which first writes the page once more, as of a stopped server. Idempotent.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  // What the server's parts told; guarded by mu_.
  struct Notes {
    int32_t state = 0;
    std::deque<ReportNote> reports;  // newest first
  };

  void Run(const std::string& page, const std::string& reportFolder);

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_:
  Notes notes_;
  bool touched_ = true;
  bool stopping_ = false;

  std::thread thread_;  // owned by Start and Stop
};

}  // namespace harrowd::page
