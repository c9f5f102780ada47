/*
 * Runs the device client against a fake device on a local socket in the run folder. Start sends a
 * control and leaves an operation to wait on, while Control also waits, so tests that need an
 * answer from it give one from a second thread. Answers are matched by request id and may come in
 * any order. A wait can also end through a cancel, a device that hangs up or a closed connection,
 * and each has its own test or status.
 */
#include "platform/device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/device_frame.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"
#include "tests/support/fake_device.h"
#include "tests/support/machine_root.h"

namespace platform {
namespace {

constexpr char kName[] = "TestDev";
// Unescaped, this is \\.\TestDev; the part after the prefix is the socket's name, the same as
// kName.
constexpr char kDeviceName[] = "\\\\.\\TestDev";
using testsupport::FakeDevice;
using Received = testsupport::DeviceRequest;

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

std::unique_ptr<Device> OpenTestDevice() {
  std::unique_ptr<Device> device;
  EXPECT_EQ(Device::Open(kDeviceName, &device), 0u);
  return device;
}

TEST(DeviceNameTest, OnlyPlainNamesUnderTheDevicePrefixMapToSockets) {
  EXPECT_EQ(DeviceSocketName("\\\\.\\Vortan.VXD"), "Vortan.VXD");
  EXPECT_EQ(DeviceSocketName("\\\\.\\Vortan"), "Vortan");
  // Refused are a missing prefix, an empty name, "..", either kind of slash within the name, and
  // the prefix written with forward slashes. A dot inside a name is fine, as "Vortan.VXD" shows.
  for (const char* bad : {"Vortan", "\\\\.\\", "\\\\.\\..", "\\\\.\\a/b", "\\\\.\\a\\b", "//./Vortan"}) {
    EXPECT_EQ(DeviceSocketName(bad), "") << bad;
  }
}

TEST(DeviceOpenTest, AMissingOrDeadDeviceIsFileNotFound) {
  std::unique_ptr<Device> device;
  EXPECT_EQ(Device::Open("\\\\.\\NoSuchDevice", &device), kErrorFileNotFound);
  EXPECT_EQ(Device::Open("NoSuchDevice", &device), kErrorInvalidParameter);
  {
    // A socket file left behind with nobody serving it.
    const UnixAddress addr(RunDir(), "DeadDev");
    // bind fails if the path exists, so a file from an earlier run has to go first.
    std::filesystem::remove(RunDir() + "/DeadDev");
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(bind(fd.Get(), addr.Get(), addr.Size()), 0);
  }
  EXPECT_EQ(Device::Open("\\\\.\\DeadDev", &device), kErrorFileNotFound);
  EXPECT_EQ(device, nullptr);
}

TEST(DeviceControlTest, ACompletionCarriesStatusByteCountAndTheAnsweredBuffer) {
  FakeDevice server(kName);
  std::unique_ptr<Device> device = OpenTestDevice();
  std::vector<std::byte> buffer = Bytes({1, 2, 3, 4});
  std::thread answer([&] {
    Received r;
    ASSERT_TRUE(server.NextRequest(&r));
    EXPECT_EQ(r.kind, kDeviceRequestControl);
    EXPECT_EQ(r.code, 0xFFFE2014u);
    EXPECT_EQ(r.buffer, Bytes({1, 2, 3, 4}));
    server.Answer(r.id, 0xE666007D, Bytes({9, 8, 7, 6}));
  });
  uint32_t bytes = 0;
  // The device's status comes back unchanged as the return value, and the answer overwrites the
  // request in the same buffer.
  EXPECT_EQ(device->Control(0xFFFE2014, buffer, &bytes), 0xE666007Du);
  answer.join();
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(buffer, Bytes({9, 8, 7, 6}));
}

TEST(DeviceControlTest, ControlsInFlightCompleteInAnyOrderEachIntoItsOwnBuffer) {
  FakeDevice server(kName);
  std::unique_ptr<Device> device = OpenTestDevice();
  constexpr int kCount = 50;
  // An answer is written into the buffer given to Start, so these vectors must not be resized
  // while controls are in flight.
  std::vector<std::vector<std::byte>> buffers(kCount, Bytes({0, 0}));
  std::vector<DeviceOperation> ops(kCount);
  for (int i = 0; i < kCount; ++i) {
    buffers[i][0] = static_cast<std::byte>(i);
    ASSERT_EQ(device->Start(0x100, buffers[i], &ops[i]), 0u);
  }
  std::vector<Received> received(kCount);
  // All fifty requests are taken before the first answer, so all the controls are in flight
  // together.
  for (Received& r : received) ASSERT_TRUE(server.NextRequest(&r));
  // Answered last to first, each with its own first byte echoed and the status i.
  for (auto r = received.rbegin(); r != received.rend(); ++r) {
    // The index comes from the request's own first byte, so the test does not rely on the order of
    // arrival.
    const int i = static_cast<int>(r->buffer[0]);
    server.Answer(r->id, static_cast<uint32_t>(i), Bytes({i, 0x55}));
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(ops[i].Wait(), static_cast<uint32_t>(i));
    EXPECT_EQ(buffers[i], Bytes({i, 0x55}));
  }
}

TEST(DeviceControlTest, CancelEndsTheWaitTellsTheDeviceAndDropsTheLateAnswer) {
  FakeDevice server(kName);
  std::unique_ptr<Device> device = OpenTestDevice();
  std::vector<std::byte> buffer = Bytes({1, 1});
  DeviceCancel cancel;
  uint32_t status = 0;
  std::thread waiter([&] { status = device->Control(0x200C, buffer, nullptr, &cancel); });
  Received control;
  // Waiting for the request makes sure the control is in flight; a signal cancelled before that
  // would have it refused at once.
  ASSERT_TRUE(server.NextRequest(&control));
  cancel.Cancel();
  waiter.join();
  EXPECT_EQ(status, kErrorOperationAborted);
  Received cancelFrame;
  ASSERT_TRUE(server.NextRequest(&cancelFrame));
  EXPECT_EQ(cancelFrame.kind, kDeviceRequestCancel);
  // The cancel frame names the control it ends by that control's id.
  EXPECT_EQ(cancelFrame.id, control.id);

  // The answer that crosses the cancel is dropped; the connection goes on working.
  server.Answer(control.id, 0, Bytes({7, 7}));
  std::vector<std::byte> next = Bytes({2});
  std::thread answer([&] {
    Received r;
    ASSERT_TRUE(server.NextRequest(&r));
    server.Answer(r.id, 0, Bytes({3}));
  });
  // The late answer lies ahead of this one on the connection, so success here means it was read
  // and skipped. The old buffer still holding 1, 1 shows that nothing was written to it after the
  // abort.
  EXPECT_EQ(device->Control(0x100, next), 0u);
  answer.join();
  EXPECT_EQ(buffer, Bytes({1, 1}));
  EXPECT_EQ(next, Bytes({3}));
  // A cancelled stop signal refuses every later control at once.
  EXPECT_EQ(device->Control(0x100, next, nullptr, &cancel), kErrorOperationAborted);
}

TEST(DeviceControlTest, AStopSignalAlsoEndsAWaitWithoutDevice) {
  DeviceCancel cancel;
  std::thread waiter([&] { cancel.WaitCancelled(); });
  // The cancelled state stays set, so the order in which the two threads get there does not
  // matter.
  cancel.Cancel();
  waiter.join();
  EXPECT_TRUE(cancel.Cancelled());
}

TEST(DeviceControlTest, ADeviceThatGoesAwayFailsControlsInFlightAndLater) {
  FakeDevice server(kName);
  std::unique_ptr<Device> device = OpenTestDevice();
  std::vector<std::byte> buffer = Bytes({1});
  DeviceOperation op;
  ASSERT_EQ(device->Start(0x100, buffer, &op), 0u);
  Received r;
  ASSERT_TRUE(server.NextRequest(&r));
  server.HangUp();
  EXPECT_EQ(op.Wait(), kErrorBrokenPipe);
  // The connection is not reopened: a later control fails with the same status as the one in
  // flight.
  EXPECT_EQ(device->Control(0x100, buffer), kErrorBrokenPipe);
}

TEST(DeviceControlTest, ClosingTheConnectionAbortsControlsInFlight) {
  FakeDevice server(kName);
  std::unique_ptr<Device> device = OpenTestDevice();
  std::vector<std::byte> buffer = Bytes({1});
  DeviceOperation op;
  ASSERT_EQ(device->Start(0x100, buffer, &op), 0u);
  // The device never answers, so the shutdown itself has to end the wait. The status is an abort,
  // unlike the broken pipe of a device that hangs up.
  device->Shutdown();
  EXPECT_EQ(op.Wait(), kErrorOperationAborted);
  EXPECT_EQ(buffer, Bytes({1}));
}

TEST(SharedDeviceTest, OpensOnceAndClosesWithTheLastClose) {
  FakeDevice server(kName);
  EXPECT_EQ(SharedDevice(), nullptr);
  // A close without an open is an error and does not disturb the count: the two opens below still
  // need exactly two closes.
  EXPECT_EQ(CloseSharedDevice(), kErrorInvalidHandle);
  ASSERT_EQ(OpenSharedDevice(kDeviceName), 0u);
  ASSERT_EQ(OpenSharedDevice(kDeviceName), 0u);
  std::shared_ptr<Device> device = SharedDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(CloseSharedDevice(), 0u);
  // One open is still outstanding, so the same connection stays shared.
  EXPECT_EQ(SharedDevice(), device);
  EXPECT_EQ(CloseSharedDevice(), 0u);
  EXPECT_EQ(SharedDevice(), nullptr);
  // The local pointer still holds the device, so the last close has to end the connection itself
  // and cannot leave that to the destructor.
  EXPECT_TRUE(server.WaitPeerClosed());
  // One accepted connection shows that the second open reused the first.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(CloseSharedDevice(), kErrorInvalidHandle);
  // A failed open leaves the device closed.
  EXPECT_EQ(OpenSharedDevice("\\\\.\\NoSuchDevice"), kErrorFileNotFound);
  EXPECT_EQ(SharedDevice(), nullptr);
}

}  // namespace
}  // namespace platform
