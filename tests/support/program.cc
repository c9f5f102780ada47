/*
 * Spawns a program with its own TREVEL_ROOT, follows it until it ends, and reads back the events
 * stored under a root. Running is the one place that reaps the process and records its status;
 * WaitExit polls it, and Signal and the destructor rely on what it recorded. EventMark works by
 * position: it remembers how many events the test root's store held and later returns those beyond
 * that count.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "tests/support/machine_root.h"

extern char** environ;

namespace testsupport {

Program::Program(const std::string& path, const std::string& root, const std::vector<std::string>& args) {
  static int s_serial = 0;
  // The serial gives each program its own file, so two started in one root do not overwrite each
  // other's output.
  m_stderrPath = root + "/stderr." + std::to_string(++s_serial);
  std::vector<std::string> env = {"TREVEL_ROOT=" + root};
  for (char** e = environ; *e; ++e) {
    // The inherited TREVEL_ROOT is dropped so that the child sees just the one set above.
    if (std::string(*e).rfind("TREVEL_ROOT=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken once env is complete, since a growing vector may move its strings.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // After a failed start m_pid stays -1, so Running is false and WaitExit returns -1 at once.
  if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  if (Running()) {
    Signal(SIGKILL);
    WaitExit();
  }
}

bool Program::Running() {
  if (m_pid < 0 || m_status >= 0) return false;
  int raw = 0;
  const pid_t done = waitpid(m_pid, &raw, WNOHANG);
  if (done != m_pid) return true;
  // A process can be reaped once, so its status is kept for later calls. An exit code is stored as
  // it is, and death by SIGKILL becomes 128 + 9 = 137.
  m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

int Program::WaitExit(std::chrono::milliseconds deadline) {
  WaitFor([this] { return !Running(); }, deadline);
  return m_status;
}

void Program::Signal(int sig) {
  // Once the process is reaped its number may belong to another one, so nothing is sent.
  if (m_pid > 0 && m_status < 0) kill(m_pid, sig);
}

std::string Program::Stderr() const {
  std::ifstream in(m_stderrPath);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // Checked once more, so a condition that came true just as time ran out still counts.
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FreshMachineRoot() {
  // Must be called while a test runs, as there is no current test otherwise. Removing the folder
  // first gives a repeated test an empty root.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string root = TestMachineRoot() + "/" + test->test_suite_name() + "." + test->name();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

std::vector<ReportedEvent> ReadEvents(const std::string& root) {
  platform::EventStoreReader reader(root + "/log/Vortan.evt");
  std::vector<platform::EventStoreRecord> records;
  // A program that reported nothing left no store, and so no events.
  static_cast<void>(reader.Read(1, SIZE_MAX, &records));
  std::vector<ReportedEvent> events;
  for (const platform::EventStoreRecord& r : records) {
    platform::EventRecordView view;
    // A record that cannot be parsed is left out, so counts and marks cover just the readable
    // ones.
    if (platform::ParseEventRecord(r.bytes, &view) != 0) continue;
    ReportedEvent e{r.number, view.header.eventId, {}, {}};
    for (std::string_view s : view.strings) e.strings.emplace_back(s);
    for (std::byte b : view.data) e.data.push_back(static_cast<uint8_t>(b));
    events.push_back(std::move(e));
  }
  return events;
}

size_t CountEvents(const std::string& root, uint32_t id) {
  size_t count = 0;
  for (const ReportedEvent& e : ReadEvents(root)) count += e.id == id;
  return count;
}

void EventMark::Set() { m_count = ReadEvents(TestMachineRoot()).size(); }

std::vector<ReportedEvent> EventMark::Since() const {
  std::vector<ReportedEvent> all = ReadEvents(TestMachineRoot());
  // A store now shorter than the mark yields nothing, as the start would lie past the end. With a
  // mark of 3 and 5 events now, the last two are returned.
  if (all.size() < m_count) return {};
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(m_count)),
          std::make_move_iterator(all.end())};
}

std::vector<uint32_t> EventMark::IdsSince() const {
  std::vector<uint32_t> ids;
  for (const ReportedEvent& e : Since()) ids.push_back(e.id);
  return ids;
}

std::optional<ReportedEvent> EventMark::FirstSince(uint32_t id) const {
  for (ReportedEvent& e : Since()) {
    if (e.id == id) return std::move(e);
  }
  return std::nullopt;
}

}  // namespace testsupport
