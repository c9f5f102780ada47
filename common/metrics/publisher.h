// TextfilePublisher: keeps one program's metrics file up to date from a thread of its own. Every
// sample interval (1 s) it builds the text and writes it when it differs from what was last
// written, and at the latest every refresh interval (15 s), so that the file's time shows the
// program alive. A burst of changes within one interval is one write; the counting threads never
// wait for it. While the folder does not exist nothing is built or written; when the publisher
// stops it removes its file, so that a stopped program shows no values as current.
// Safe for concurrent use: Start and Stop from the owning thread; the render function runs on
// the publisher's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace metrics {

struct PublisherTiming {
  std::chrono::milliseconds sample{1000};
  std::chrono::milliseconds refresh{15000};
};

class TextfilePublisher {
 public:
  // Builds the file's text; it may refresh gauges first.
  using Render = std::function<std::string()>;

  TextfilePublisher(std::string folder, std::string fileName, Render render,
                    PublisherTiming timing = {});
  // Stops the thread and removes the file.
  ~TextfilePublisher();
  TextfilePublisher(const TextfilePublisher&) = delete;
  TextfilePublisher& operator=(const TextfilePublisher&) = delete;

  // Starts the thread, which writes the first file at once; also after a Stop. REQUIRES: not
  // started.
  void Start();
  // Ends the thread and removes the file; nothing when not started.
  void Stop();
  // The samples taken so far, also those that found no folder: what one waits for to know that
  // the publisher has looked.
  uint64_t Samples() const { return m_samples.load(); }

 private:
  void Loop();
  // One sample: the text built and written when due.
  void Publish(std::chrono::steady_clock::time_point now);

  const std::string m_folder;
  const std::string m_fileName;
  const Render m_render;
  const PublisherTiming m_timing;

  // Owned by the publisher's thread.
  std::string m_written;
  std::chrono::steady_clock::time_point m_writtenAt;
  bool m_hasWritten = false;
  // Counted by the publisher's thread.
  std::atomic<uint64_t> m_samples{0};

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Guarded by m_mutex:
  bool m_stopping = false;

  std::thread m_thread;
};

}  // namespace metrics
