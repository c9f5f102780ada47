// `trevel setup` and `trevel key` as an operator runs them on two machine roots: the key a cloud's
// creation makes, the copy a joining node takes, and a rotation from its start on one node to its
// end on each, told by the fingerprints each node shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace {

using testsupport::CliRun;
using testsupport::RunTrevelIn;

// The fingerprints `trevel key show-fingerprint` shows for a machine root, current first.
std::vector<std::string> Shown(const std::string& root) {
  const CliRun run = RunTrevelIn(root, {"key", "show-fingerprint"});
  std::vector<std::string> shown;
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    if (line.rfind("current ", 0) == 0 || line.rfind("previous ", 0) == 0) {
      shown.push_back(line.substr(line.find_first_not_of(' ', line.find(' ')), 64));
    }
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return shown;
}

std::string KeyFileOf(const std::string& root) { return root + "/keys/cloud.key"; }

// Two machine roots of the running test, each the root of one node.
std::pair<std::string, std::string> TwoNodes() {
  const std::string base = testsupport::FreshMachineRoot();
  return {base + "/node1", base + "/node2"};
}

TEST(KeyCommandTest, ACloudsKeyIsMadeAtItsCreationAndTakenByAJoiningNodeOnly) {
  const auto [first, second] = TwoNodes();
  ASSERT_EQ(RunTrevelIn(first, {"setup", "create", "Keyed"}).status, 0);
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(stat(KeyFileOf(first).c_str(), &file), 0);
  ASSERT_EQ(stat((first + "/keys").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(Shown(first).size(), 1u);

  const CliRun bad = RunTrevelIn(second, {"setup", "join", "Keyed", "--key", "/etc/hostname"});
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_TRUE(Shown(second).empty());
  EXPECT_EQ(RunTrevelIn(second, {"setup", "create", "Keyed", "--key", KeyFileOf(first)}).status, 2)
      << "a new cloud took another cloud's key";
  ASSERT_EQ(RunTrevelIn(second, {"setup", "join", "Keyed", "--anchor", "--key", KeyFileOf(first)}).status, 0);
  EXPECT_EQ(Shown(second), Shown(first));
}

TEST(KeyCommandTest, ARotationAddsTheNewKeyEverywhereBeforeTheOldOneIsDropped) {
  const auto [first, second] = TwoNodes();
  ASSERT_EQ(RunTrevelIn(first, {"key", "generate"}).status, 0);
  ASSERT_EQ(RunTrevelIn(second, {"key", "import", KeyFileOf(first)}).status, 0);
  const std::vector<std::string> old = Shown(first);
  ASSERT_EQ(old.size(), 1u);

  ASSERT_EQ(RunTrevelIn(first, {"key", "rotate"}).status, 0);
  const std::vector<std::string> rotating = Shown(first);
  ASSERT_EQ(rotating.size(), 2u);
  EXPECT_EQ(rotating[1], old[0]) << "the old key is no longer accepted";
  ASSERT_EQ(RunTrevelIn(second, {"key", "import", KeyFileOf(first)}).status, 0);
  EXPECT_EQ(Shown(second), rotating);

  for (const std::string& root : {first, second}) {
    ASSERT_EQ(RunTrevelIn(root, {"key", "rotate", "--finish"}).status, 0);
    EXPECT_EQ(Shown(root), std::vector<std::string>{rotating[0]});
  }
  EXPECT_EQ(RunTrevelIn(first, {"key", "import"}).status, 2);
}

}  // namespace
