/*
 * Polls the fault file by its stat stamp and turns each change into a new arming and callback
 * calls. The constructor loads the file before it starts the thread, so a readable file is in
 * force when it returns. From then on only the thread touches m_seen and m_lastCallId, which
 * therefore need no lock. m_lock guards the stop flag alone, and the destructor joins before it
 * writes its own result line.
 */
#include "standins/tcl/watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace tcl {
namespace {

constexpr std::chrono::milliseconds kLookEvery{200};

std::string ReadWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty file sets failbit on text, not on in, so an empty file still counts as
  // read.
  text << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return text.str();
}

}  // namespace

bool Watcher::Stamp::operator==(const Stamp& other) const {
  return exists == other.exists && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec && size == other.size && inode == other.inode;
}

Watcher::Watcher(std::string root, const TclInterface& service, Armory* armory)
    : m_path(root + "/" + kFaultFileName),
      m_resultPath(root + "/" + kResultFileName),
      m_service(service),
      m_armory(armory) {
  m_seen = Look();
  Reload(false);
  m_thread = std::thread(&Watcher::Run, this);
}

Watcher::~Watcher() {
  {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
  const uint64_t cut = m_armory->InsertedCount(FAULT_CUT_WIRE);
  if (cut > 0) AppendResult("the cut wire discarded " + std::to_string(cut) + " messages");
}

void Watcher::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_wake.wait_for(lock, kLookEvery, [this] { return m_stopping; })) {
    // Unlocked while looking and calling back, so the destructor can set m_stopping meanwhile.
    lock.unlock();
    const Stamp now = Look();
    if (!(now == m_seen)) {
      // This stamp was taken before the read; taken after it, a write in between would go
      // unnoticed.
      m_seen = now;
      Reload(true);
    }
    lock.lock();
  }
}

Watcher::Stamp Watcher::Look() const {
  struct stat st{};
  if (stat(m_path.c_str(), &st) != 0) return Stamp{};
  return Stamp{true, st.st_mtim, st.st_size, st.st_ino};
}

void Watcher::Reload(bool runCalls) {
  FaultFile file;
  if (m_seen.exists) {
    bool ok = false;
    const std::string text = ReadWhole(m_path, &ok);
    std::string error;
    if (!ok || !ParseFaultFile(text, &file, &error)) {
      const std::string report = "fault file " + m_path + ": " + (ok ? error : "unreadable");
      m_service.tclFail1(report.c_str());
      return;
    }
  }
  // A missing file gets here as an empty FaultFile and so replaces the former arming with nothing.
  m_armory->Arm(file);
  std::vector<CallCommand> calls = file.calls;
  std::sort(calls.begin(), calls.end(),
            [](const CallCommand& a, const CallCommand& b) { return a.id < b.id; });
  for (const CallCommand& call : calls) {
    // With 4 as the last id and calls 6, 3, 5 in the file, 5 and 6 run and 3 is passed over.
    if (call.id <= m_lastCallId) continue;
    m_lastCallId = call.id;
    if (runCalls) RunCall(call);
  }
}

void Watcher::RunCall(const CallCommand& call) {
  uint32_t result = 0;
  switch (call.callback) {
    case Callback::kTclFail: m_service.tclFail(call.status, call.text.c_str()); break;
    case Callback::kTclFail1: m_service.tclFail1(call.text.c_str()); break;
    case Callback::kLoseAnchority: result = m_service.loseAnchority(); break;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%llu %s 0x%08x", static_cast<unsigned long long>(call.id),
                CallbackName(call.callback), result);
  AppendResult(line);
}

void Watcher::AppendResult(const std::string& line) {
  // Closed on return, so a line is handed over before the next call runs.
  std::ofstream out(m_resultPath, std::ios::app);
  out << line << '\n';
}

}  // namespace tcl
