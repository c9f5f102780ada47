#include "platform/change_counter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/syscall.h"

namespace platform {
namespace {

// Two counters on one file stand for two processes sharing a database.
class ChangeCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "counter.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(writer_.Open(Path(), 0640), kErrorSuccess);
    ASSERT_EQ(reader_.Open(Path(), 0640), kErrorSuccess);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/registry.db-gen"; }

  std::string dir_;
  ChangeCounter writer_;
  ChangeCounter reader_;
};

TEST_F(ChangeCounterTest, EveryCommitMovesTheCountAndNoCountComesBack) {
  const std::optional<uint64_t> start = reader_.Stable();
  ASSERT_TRUE(start.has_value());
  writer_.BeginCommit();
  EXPECT_FALSE(reader_.Stable().has_value()) << "a commit under way looked stable";
  writer_.EndCommit();
  const std::optional<uint64_t> after = reader_.Stable();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*after, *start);
}

// A writer that died inside its commit leaves the count odd: nothing is stable until the next
// writer's commit ends, and the count it ends on was never seen stable before.
TEST_F(ChangeCounterTest, AWriterThatDiedInItsCommitStopsReadersHoldingUntilTheNextCommit) {
  const std::optional<uint64_t> before = reader_.Stable();
  {
    ChangeCounter dead;
    ASSERT_EQ(dead.Open(Path(), 0640), kErrorSuccess);
    dead.BeginCommit();
  }
  EXPECT_FALSE(reader_.Stable().has_value());
  writer_.BeginCommit();
  writer_.EndCommit();
  const std::optional<uint64_t> after = reader_.Stable();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*after, *before);
}

// Once a commit has ended another writer may begin before the first one moves the count on: the
// first must then leave it to the second.
TEST_F(ChangeCounterTest, ALateEndLeavesTheNextWritersCommitUnderWay) {
  ChangeCounter second;
  ASSERT_EQ(second.Open(Path(), 0640), kErrorSuccess);
  writer_.BeginCommit();
  second.BeginCommit();
  writer_.EndCommit();
  EXPECT_FALSE(reader_.Stable().has_value()) << "the second writer's commit looked ended";
  second.EndCommit();
  EXPECT_TRUE(reader_.Stable().has_value());
}

TEST_F(ChangeCounterTest, ACounterThatCannotBeMappedIsNeverStable) {
  ChangeCounter missing;
  EXPECT_NE(missing.Open(dir_ + "/no/such/folder/registry.db-gen", 0640), kErrorSuccess);
  EXPECT_FALSE(missing.Stable().has_value());
  missing.BeginCommit();  // harmless
  missing.EndCommit();
}

}  // namespace
}  // namespace platform
