// The stand-in driver's answers without its device: a drive is mounted while its folder exists,
// a lower-case letter names the same drive, other characters name none, a bypass is logged, and
// what is no request is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/pavfs_request.h"
#include "platform/device.h"
#include "platform/syscall.h"
#include "standins/pavfs/pavfs_driver.h"
#include "tests/support/machine_root.h"

namespace {

class PavfsDriverTest : public ::testing::Test {
 protected:
  // The mounted state comes from the disk, so a K folder left by an earlier run would break the
  // first not-mounted expectation.
  void SetUp() override { std::filesystem::remove_all(testsupport::TestMachineRoot() + "/drives"); }

  // The buffer carries the request in and the answer out. The return value tells whether the
  // control call itself was accepted; the outcome of an accepted request is read from the buffer
  // with AnsweredStatus, so tests check both.
  uint32_t Ask(std::vector<std::byte>& buffer, uint32_t code = IOCTL_PAVFS_API) {
    return AnswerPavfsControl(code, buffer, [this](const std::string& line) { logged.push_back(line); });
  }

  std::vector<std::string> logged;
};

TEST_F(PavfsDriverTest, ADriveIsMountedWhileItsFolderExists) {
  std::vector<std::byte> query = BuildQueryDrive('k');
  ASSERT_EQ(Ask(query), 0u);
  EXPECT_EQ(AnsweredStatus(query), kPavfsNotMounted);

  std::filesystem::create_directories(PooledDriveFolder('K'));
  // Built anew because the buffer now holds the previous answer. The lower-case request must still
  // yield the upper-case folder and file set name.
  query = BuildQueryDrive('k');
  ASSERT_EQ(Ask(query), 0u);
  ASSERT_EQ(AnsweredStatus(query), 0u);
  std::string fileSet, root;
  ASSERT_TRUE(ReadQueryDriveAnswer(query, &fileSet, &root));
  EXPECT_EQ(fileSet, "TREVEL_K");
  EXPECT_EQ(root, PooledDriveFolder('K'));

  // For these characters the call still succeeds with 0; the refusal shows only in the answered
  // status.
  for (char letter : {'\0', '.', '/', '1'}) {
    query = BuildQueryDrive(letter);
    ASSERT_EQ(Ask(query), 0u);
    EXPECT_EQ(AnsweredStatus(query), kPavfsNotMounted) << static_cast<int>(letter);
  }
}

TEST_F(PavfsDriverTest, ABypassIsLoggedAndAnsweredWithSuccess) {
  std::vector<std::byte> bypass;
  ASSERT_TRUE(BuildBypassFileSecurity("Tarvo System/scanfs_state", true, &bypass));
  ASSERT_EQ(Ask(bypass), 0u);
  EXPECT_EQ(AnsweredStatus(bypass), 0u);
  ASSERT_TRUE(BuildBypassFileSecurity("Tarvo System", false, &bypass));
  ASSERT_EQ(Ask(bypass), 0u);
  EXPECT_EQ(logged, (std::vector<std::string>{"bypass security: Tarvo System/scanfs_state",
                                              "restore security: Tarvo System"}));
}

TEST_F(PavfsDriverTest, WhatIsNoRequestIsRefused) {
  std::vector<std::byte> query = BuildQueryDrive('K');
  EXPECT_EQ(Ask(query, 0xFDE82EE4), platform::kErrorInvalidFunction);
  // A block too short to be a request fails the call itself. The full-sized one below, with byte 4
  // changed to 99, is accepted as a call and gets its refusal in the answer.
  std::vector<std::byte> shortBlock(51);
  EXPECT_EQ(Ask(shortBlock), platform::kErrorInvalidParameter);
  query[4] = std::byte{99};
  ASSERT_EQ(Ask(query), 0u);
  EXPECT_EQ(AnsweredStatus(query), kPavfsBadRequest);
  EXPECT_TRUE(logged.empty());
}

}  // namespace
