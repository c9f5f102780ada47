/*
 * Registers the server as a service in the test's machine root, then adds the port, the cloud's
 * name and id, the local address and a newly generated key.
 */
#include "tests/diagserver/loopback_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/regkey.h"
#include "diagserver/typelib.h"
#include "platform/com/cloud_key.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace harrowdtest {

namespace {

constexpr uint32_t kAll = RK_READ | RK_WRITE | RK_OPEN | RK_CREATE;
const std::string kCloudId = "\x11\x22\x33\x44\x55\x66\x77\x88";
const uint8_t kLoopbackAddress[] = {6, 0, 2, 0, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // 127.0.0.1

}  // namespace

// Each ASSERT returns from this function at its first failure, so the later steps are skipped
// while the caller runs on.
void RegisterLoopbackService() {
  const std::string& root = testsupport::TestMachineRoot();
  // Set before the program starts, so that the child inherits it; it stays set afterwards.
  setenv("TREVEL_SYSTEMD_DIR", (root + "/systemd").c_str(), 1);
  ASSERT_EQ(testsupport::Program(HARROWD_BIN, root, {"-Service"}).WaitExit(), 0);
  // Opened without RK_CREATE, so the registration above must come first.
  CLRegKey app((std::string("Software\\Classes\\AppID\\") + harrowd::kAppId).c_str(), RK_ROOT_MACHINE,
               RK_WRITE | RK_OPEN);
  // Ports run from 20000 to 39999: process 45123 gets 25123.
  ASSERT_TRUE(app.WriteDword("Port", 20000 + static_cast<uint32_t>(getpid()) % 20000));
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, kAll);
  ASSERT_TRUE(parameters.WriteString("CloudName", "loop"));
  ASSERT_TRUE(parameters.WriteBinary("CloudId", kCloudId.data(), static_cast<uint32_t>(kCloudId.size())));
  CLRegKey conman("ConmanParams", RK_ROOT_ENGINE, kAll);
  ASSERT_TRUE(conman.WriteBinary("LocalAddress", kLoopbackAddress, sizeof kLoopbackAddress));
  std::string key;
  ASSERT_EQ(com::GenerateKey(&key), com::KeyStatus::kOk);
  ASSERT_EQ(com::InstallOnlyKey("", key), com::KeyStatus::kOk);
}

}  // namespace harrowdtest
