#include "common/metrics/publisher.h"

#include "common/metrics/textfile.h"
#include "platform/assert.h"

namespace metrics {

TextfilePublisher::TextfilePublisher(std::string folder, std::string fileName, Render render,
                                     PublisherTiming timing)
    : m_folder(std::move(folder)),
      m_fileName(std::move(fileName)),
      m_render(std::move(render)),
      m_timing(timing) {}

TextfilePublisher::~TextfilePublisher() { Stop(); }

// A start after a stop begins anew: the file it removed is written at once.
void TextfilePublisher::Start() {
  TREVEL_ASSERT(!m_thread.joinable());
  m_hasWritten = false;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = false;
  }
  m_thread = std::thread([this] { Loop(); });
}

void TextfilePublisher::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
  // A folder that is gone, or a file that was never written, leaves nothing to remove.
  if (m_hasWritten) static_cast<void>(RemoveTextfile(m_folder, m_fileName));
}

void TextfilePublisher::Loop() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    lock.unlock();
    Publish(std::chrono::steady_clock::now());
    ++m_samples;
    lock.lock();
    m_wake.wait_for(lock, m_timing.sample, [this] { return m_stopping; });
  }
}

// A failed write is tried again at the next sample: the folder may be full or being replaced.
void TextfilePublisher::Publish(std::chrono::steady_clock::time_point now) {
  if (!TextfileDirectoryExists(m_folder)) return;
  std::string text = m_render();
  const bool due = !m_hasWritten || text != m_written || now - m_writtenAt >= m_timing.refresh;
  if (!due || WriteTextfile(m_folder, m_fileName, text) != 0) return;
  m_written = std::move(text);
  m_writtenAt = now;
  m_hasWritten = true;
}

}  // namespace metrics
