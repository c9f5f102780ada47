// Opening below a folder: names that leave it, and symbolic links anywhere on the way, are
// refused both by the kernel's walk and by the walk part by part; names that stay inside open.
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/syscall.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using OpenFunction = uint32_t (*)(int, std::string_view, int, mode_t, UniqueFd*);

// Each test body runs once per function named in the suite's instantiation below, against a tree
// rebuilt for every run: `top_` holds "outside", and `inside_` holds "sub/file" and two links that
// lead back out to `top_`.
class OpenBeneathTest : public ::testing::TestWithParam<OpenFunction> {
 protected:
  void SetUp() override {
    fs::remove_all(top_);
    fs::create_directories(inside_ / "sub");
    std::ofstream(inside_ / "sub" / "file") << "inside";
    std::ofstream(top_ / "outside") << "outside";
    fs::create_symlink(top_ / "outside", inside_ / "link-to-file");
    fs::create_symlink(top_, inside_ / "link-to-folder");
    ASSERT_EQ(OpenFolderNoFollow(inside_.string(), &folder_), kErrorSuccess);
  }
  // `folder_` is still open here, since members are destroyed after TearDown; Linux lets an open
  // folder be removed.
  void TearDown() override { fs::remove_all(top_); }

  // Hands back only the error code, as the descriptor belongs to the local `fd`. The mode 0600
  // matters only when `flags` has O_CREAT.
  uint32_t Open(const std::string& name, int flags = O_RDONLY) {
    UniqueFd fd;
    return GetParam()(folder_.Get(), name, flags, 0600, &fd);
  }

  // The process id keeps test processes running at the same time apart. `top_` must stay declared
  // before `inside_`, whose initializer reads it.
  const fs::path top_ = fs::temp_directory_path() / ("open-beneath-" + std::to_string(getpid()));
  const fs::path inside_ = top_ / "folder";
  UniqueFd folder_;
};

// Refusal goes by the form of the name too: "./sub/file" and "sub//file" would resolve to the
// existing file inside, yet are denied. "sub/../../outside" steps back to the folder, then above
// it.
TEST_P(OpenBeneathTest, NamesThatLeaveTheFolderOrMeetALinkAreRefused) {
  struct Case {
    const char* name;
    uint32_t error;
  } const cases[] = {
      {"sub/file", kErrorSuccess},
      {"sub/missing", kErrorFileNotFound},
      {"../outside", kErrorAccessDenied},
      {"sub/../../outside", kErrorAccessDenied},
      {"./sub/file", kErrorAccessDenied},
      {"sub//file", kErrorAccessDenied},
      {"", kErrorAccessDenied},
      {"/etc/shadow", kErrorAccessDenied},
      {"link-to-file", kErrorAccessDenied},
      {"link-to-folder/outside", kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.name), c.error);
  }
}

TEST_P(OpenBeneathTest, AFileIsCreatedInsideButNeverThroughALink) {
  EXPECT_EQ(Open("sub/new", O_WRONLY | O_CREAT | O_APPEND), kErrorSuccess);
  EXPECT_TRUE(fs::exists(inside_ / "sub" / "new"));
  EXPECT_EQ(Open("link-to-file", O_WRONLY | O_CREAT | O_APPEND), kErrorAccessDenied);
  EXPECT_EQ(Open("link-to-folder/made", O_WRONLY | O_CREAT), kErrorAccessDenied);
  // "link-to-folder" points at `top_`, so a followed link would have made the file here.
  EXPECT_FALSE(fs::exists(top_ / "made"));
  std::ifstream outside(top_ / "outside");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside");
}

// Both functions must return the same code for every case; index 0 in the test names is
// OpenBeneath, 1 is OpenBeneathByParts.
INSTANTIATE_TEST_SUITE_P(Walks, OpenBeneathTest, ::testing::Values(&OpenBeneath, &OpenBeneathByParts));

// The link's target is a real folder that opens by its own name, so the denial comes from the link
// itself.
TEST(OpenFolderNoFollowTest, ALinkedFolderIsRefused) {
  const fs::path top = fs::temp_directory_path() / ("open-folder-" + std::to_string(getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "real");
  fs::create_symlink(top / "real", top / "link");
  UniqueFd fd;
  EXPECT_EQ(OpenFolderNoFollow((top / "real").string(), &fd), kErrorSuccess);
  EXPECT_EQ(OpenFolderNoFollow((top / "link").string(), &fd), kErrorAccessDenied);
  EXPECT_EQ(OpenFolderNoFollow((top / "missing").string(), &fd), kErrorFileNotFound);
  fs::remove_all(top);
}

}  // namespace
}  // namespace platform
