// `trevel events` run as a user would against the store of the test's machine root: listing,
// the starting number, a damaged store, bad arguments, and following new records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

// Writes records to the event store from the test process and checks what the events command makes
// of them. The store file is the state both sides share: m_log appends to it, and the command
// reads it. SetUp removes it first, so record numbers start at 1 and the tests can name them
// outright. Most checks run the command to its end, while Follower keeps one running in the
// background and polls the file that takes its output.
extern char** environ;

namespace {

using testsupport::RunTrevel;

class EventsCommandTest : public testing::Test {
 protected:
  // The error code absorbs the case of no store to remove. Output to the store is switched on
  // last, after the old file is gone.
  void SetUp() override {
    std::error_code ignored;
    std::filesystem::remove(platform::EventStorePath(), ignored);
    testsupport::ClearRegistry();
    m_log.SetOutput(EventLog::kOutputStore);
  }

  EventLog m_log{"Vortan", 1, EventLog::kOutputNone};
};

TEST_F(EventsCommandTest, ListsNumberTimeTypeSourceNameAndText) {
  // The number 2 is passed as raw bytes, which a little-endian machine lists as 02 00 00 00.
  const uint32_t attempts = 2;
  m_log.Report(CMEV_JOINFAIL, CLSTATUS_CMTIMEOUT, "Alpha", "3");
  m_log.Report(CMEV_LEFTCLOUD, std::as_bytes(std::span(&attempts, 1)), "Alpha");
  // This identifier has no name or message text, so the listing falls back to the hexadecimal
  // number and the quoted strings.
  m_log.Report(0x40041234, "x", "y");
  m_log.Report(CMEV_NOENGINE);
  const testsupport::CliRun run = RunTrevel({"events"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The time differs from run to run, so only its digit pattern is matched.
  const std::regex first(
      "^1  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Error        Vortan  CMEV_JOINFAIL\n");
  EXPECT_TRUE(std::regex_search(run.out, first)) << run.out;
  const char* expected[] = {
      "    This node could not join the cloud Alpha after 3 attempts: The configuration manager "
      "did not answer in time.\n",
      "  Information  Vortan  CMEV_LEFTCLOUD\n    This node left the cloud Alpha. The data holds "
      "the number of attempts.\n    [data: 4 bytes: 02 00 00 00]\n",
      "  Information  Vortan  0x40041234\n    (no message text) \"x\" \"y\"\n",
      "  Warning      Vortan  CMEV_NOENGINE\n",
  };
  for (const char* text : expected) EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// Any process may write the store: its strings and source name reach the terminal escaped.
TEST_F(EventsCommandTest, ControlCharactersInEventsAreShownEscaped) {
  // A second log with a hostile source name writes to the same store, so the source column is
  // tested as well as the strings.
  EventLog hostile("Vortan\x1b[2J", 1, EventLog::kOutputStore);
  m_log.Report(0x40041234, "\x1b]0;owned\x07", "NODE\x9b");
  hostile.Report(CMEV_NOENGINE);
  const testsupport::CliRun run = RunTrevel({"events"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"\\x1b]0;owned\\x07\" \"NODE\\x9b\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Vortan\\x1b[2J  CMEV_NOENGINE"), std::string::npos) << run.out;
  // The cast matters where char is signed: a byte from 0x80 up would otherwise compare as
  // negative. Such bytes pass this loop, so the escape of 0x9b is checked by the exact text above.
  for (char c : run.out) {
    EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F))
        << "control character " << int{c};
  }
}

// JSON takes the strings as they were written: the library escapes them, not the terminal escape.
TEST_F(EventsCommandTest, JsonHoldsEveryRecordWithItsStringsAsWritten) {
  const uint32_t attempts = 2;
  m_log.Report(CMEV_LEFTCLOUD, std::as_bytes(std::span(&attempts, 1)), "Alpha\x1b[2J");
  m_log.Report(0x40041234, "x\"y", "NODE\xff");
  const testsupport::CliRun run = RunTrevel({"events", "--json", "--since", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  const nlohmann::json events = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(events.is_array()) << run.out;
  // The size is asserted before any element is read, because indexing a const array past its end
  // is undefined.
  ASSERT_EQ(events.size(), 2u) << run.out;
  const nlohmann::json& left = events[0];
  EXPECT_EQ(left["number"], 1);
  EXPECT_EQ(left["damaged"], false);
  EXPECT_TRUE(left["time"].is_number_unsigned());
  EXPECT_EQ(left["type"], "Information");
  EXPECT_EQ(left["source"], "Vortan");
  EXPECT_EQ(left["event"], "CMEV_LEFTCLOUD");
  EXPECT_EQ(left["event_id"], CMEV_LEFTCLOUD);
  // Parsing turns the JSON escape back into the raw byte, so the expected text holds a real escape
  // character although the output held none.
  EXPECT_EQ(left["message"], "This node left the cloud Alpha\x1b[2J. The data holds the number of attempts.");
  EXPECT_EQ(left["strings"], nlohmann::json::array({"Alpha\x1b[2J"}));
  EXPECT_EQ(left["data"], "02000000");
  // A byte outside UTF-8 cannot be a JSON string: it reads back as U+FFFD.
  EXPECT_EQ(events[1]["strings"], nlohmann::json::array({"x\"y", "NODE\xef\xbf\xbd"}));
  EXPECT_EQ(events[1]["event"], "0x40041234");
}

TEST_F(EventsCommandTest, SinceStartsAtThatRecord) {
  m_log.Report(CMEV_SHUTDOWN);
  m_log.Report(CMEV_DEFERANCHOR);
  m_log.Report(CMEV_NOMEMORY);
  const testsupport::CliRun run = RunTrevel({"events", "--since", "2"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("CMEV_SHUTDOWN"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n3  "), std::string::npos) << run.out;
  // Searching backwards from position 0 can match only at the very start, so the output must begin
  // with record 2.
  EXPECT_EQ(run.out.rfind("2  ", 0), 0u) << run.out;
  // A start one past the last record gives an empty listing.
  EXPECT_EQ(RunTrevel({"events", "--since", "4"}).out, "");
}

TEST_F(EventsCommandTest, EmptyOrMissingStoreListsNothing) {
  const testsupport::CliRun run = RunTrevel({"events"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

TEST_F(EventsCommandTest, DamagedStoreListsWhatPrecedesTheDamageAndExitsOne) {
  m_log.Report(CMEV_SHUTDOWN);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the command reads it. They follow one whole record, hence the damage is reported at record 2.
  std::ofstream(platform::EventStorePath(), std::ios::app | std::ios::binary) << "torn tail";
  const testsupport::CliRun run = RunTrevel({"events"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("CMEV_SHUTDOWN"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("record 2 of "), std::string::npos) << run.out;
}

TEST_F(EventsCommandTest, BadArgumentsExitTwo) {
  // Record numbers start at 1, so 0 is refused along with a missing value, a non-number, a
  // negative number and an unknown option.
  const std::initializer_list<std::string> bad[] = {
      {"events", "--since"}, {"events", "--since", "0"}, {"events", "--since", "x1"},
      {"events", "-x"},      {"events", "--since", "-3"}};
  for (const auto& args : bad) {
    const testsupport::CliRun run = RunTrevel(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("usage: trevel events"), std::string::npos) << run.out;
  }
}

// `trevel events -f` with its output going to a file.
class Follower {
 public:
  explicit Follower(const std::string& outPath) : m_outPath(outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the open above: descriptor 2 copies descriptor 1, so error text lands in the
    // same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = TREVEL_BIN;
    std::string command = "events";
    std::string follow = "-f";
    char* argv[] = {program.data(), command.data(), follow.data(), nullptr};
    // posix_spawn returns an error number and may leave the pid unset, so failure is marked with
    // -1 here.
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends and reaps a child that is still running, as when a failed assertion leaves the test
  // early. The guard is vital, since kill with pid -1 signals every process it is permitted to.
  ~Follower() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  bool Started() const { return m_pid > 0; }

  // Opens the file anew on each call, so polling sees what the child has written since; an empty
  // or missing file gives an empty string.
  std::string Output() const {
    std::ifstream in(m_outPath);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  bool Shows(const std::string& text) const {
    return testsupport::WaitFor([&] { return Output().find(text) != std::string::npos; });
  }

  // Interrupts the program and returns its exit status (-1 if it did not exit normally).
  int Interrupt() {
    kill(m_pid, SIGINT);
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. If the
    // wait runs out, m_pid is kept so that the destructor can still kill the child.
    const bool ended = testsupport::WaitFor([&] { return waitpid(m_pid, &raw, WNOHANG) == m_pid; });
    if (!ended) return -1;
    // The child is reaped and its pid may be reused, so the destructor must not signal it.
    m_pid = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

 private:
  std::string m_outPath;
  pid_t m_pid = -1;
};

TEST_F(EventsCommandTest, FollowShowsNewRecordsUntilInterrupted) {
  m_log.Report(CMEV_SHUTDOWN);
  Follower follower(testsupport::TestMachineRoot() + "/follow.out");
  ASSERT_TRUE(follower.Started());
  // Waiting for the first record proves the follower is already reading, so the next two reports
  // must be picked up as they arrive.
  ASSERT_TRUE(follower.Shows("CMEV_SHUTDOWN")) << follower.Output();
  m_log.Report(CMEV_NODEREMOVED, "N7");
  EXPECT_TRUE(follower.Shows("The node N7 was removed from the cloud.")) << follower.Output();
  m_log.Report(CMEV_DUPCLOUD, "Alpha");
  EXPECT_TRUE(follower.Shows("Another cloud uses the name Alpha.")) << follower.Output();
  // Status 0 requires a normal exit on the interrupt; death by the signal would give -1.
  EXPECT_EQ(follower.Interrupt(), 0);
  EXPECT_NE(follower.Output().find("\n3  "), std::string::npos) << follower.Output();
}

}  // namespace
