#include "platform/device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/assert.h"
#include "platform/device_frame.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"

namespace platform {

// The state of one control: its buffer while in flight, then its result.
struct DeviceOpState {
  uint32_t id = kDeviceNoId;
  std::span<std::byte> buffer;  // written only under the connection's lock, while in flight
  uint32_t status = 0;
  uint32_t bytes = 0;
  std::atomic<uint32_t> done{0};  // 1 once status and bytes are final

  void Finish(uint32_t finalStatus, uint32_t byteCount) {
    status = finalStatus;
    bytes = byteCount;
    done.store(1, std::memory_order_release);
    done.notify_all();
  }
};

// One socket: the table of controls in flight, the send path and the completion reader.
class DeviceConnection {
 public:
  explicit DeviceConnection(UniqueFd fd) : m_fd(std::move(fd)) {}

  uint32_t Start(uint32_t code, std::span<std::byte> buffer, std::shared_ptr<DeviceOpState> op);
  void Cancel(DeviceOpState& op);
  // The reader thread's body: completes controls until the socket ends.
  void ReadCompletions();
  // Makes the reader end; controls in flight complete with kErrorOperationAborted.
  void Close();

 private:
  uint32_t Send(std::span<const std::byte> frame);
  void Complete(const DeviceFrame& frame);
  void FailAll(uint32_t status);
  bool Register(const std::shared_ptr<DeviceOpState>& op);
  std::shared_ptr<DeviceOpState> Take(uint32_t id);

  UniqueFd m_fd;
  std::atomic<uint32_t> m_nextId{1};
  std::mutex m_sendLock;  // whole frames, one writer at a time

  std::mutex m_lock;
  // Guarded by m_lock:
  std::unordered_map<uint32_t, std::shared_ptr<DeviceOpState>> m_inFlight;
  uint32_t m_endStatus = 0;  // non-zero once the connection has ended: every control fails so
  bool m_closing = false;
};

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

std::string DeviceSocketName(std::string_view deviceName) {
  if (!deviceName.starts_with(kDevicePrefix)) return {};
  const std::string_view name = deviceName.substr(kDevicePrefix.size());
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
      name == "..") {
    return {};
  }
  return std::string(name);
}

bool DeviceConnection::Register(const std::shared_ptr<DeviceOpState>& op) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_endStatus != 0) return false;
  uint32_t id;
  do {
    id = m_nextId.fetch_add(1);
  } while (id == kDeviceNoId || m_inFlight.contains(id));
  op->id = id;
  m_inFlight.emplace(id, op);
  return true;
}

std::shared_ptr<DeviceOpState> DeviceConnection::Take(uint32_t id) {
  auto found = m_inFlight.find(id);
  if (found == m_inFlight.end()) return nullptr;
  std::shared_ptr<DeviceOpState> op = std::move(found->second);
  m_inFlight.erase(found);
  return op;
}

// The control is in the table before its frame leaves, so a fast completion always finds it.
uint32_t DeviceConnection::Start(uint32_t code, std::span<std::byte> buffer,
                                 std::shared_ptr<DeviceOpState> op) {
  op->buffer = buffer;
  if (!Register(op)) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_endStatus;
  }
  const uint32_t sent = Send(EncodeRequestFrame(kDeviceRequestControl, op->id, code, buffer));
  if (sent != 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    Take(op->id);
  }
  return sent;
}

uint32_t DeviceConnection::Send(std::span<const std::byte> frame) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  while (!frame.empty()) {
    const ssize_t n = send(m_fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (NoteSysFailure(n <= 0, "send")) return errno == EPIPE ? kErrorBrokenPipe : LastWin32Error();
    frame = frame.subspan(static_cast<size_t>(n));
  }
  return 0;
}

// Under the lock the control is either still in the table (taken out here, so the reader can no
// longer write its buffer) or already finished.
void DeviceConnection::Cancel(DeviceOpState& op) {
  std::shared_ptr<DeviceOpState> taken;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    taken = Take(op.id);
    if (!taken) return;
    taken->Finish(kErrorOperationAborted, 0);
  }
  // Tells the device to drop the request too; it may already be answering, which is harmless.
  Send(EncodeRequestFrame(kDeviceRequestCancel, op.id, 0, {}));
}

void DeviceConnection::ReadCompletions() {
  DeviceFrameReader reader;
  std::vector<std::byte> chunk(kReadChunk);
  uint32_t endStatus = kErrorBrokenPipe;
  for (;;) {
    const ssize_t n = recv(m_fd.Get(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Feed(std::span(chunk).first(static_cast<size_t>(n)));
    DeviceFrame frame;
    FrameStatus status;
    while ((status = reader.Next(&frame)) == FrameStatus::kFrame) Complete(frame);
    if (status == FrameStatus::kBroken) {
      endStatus = kErrorInvalidData;
      break;
    }
  }
  FailAll(endStatus);
}

// A completion for a control given up (or never sent) is dropped.
void DeviceConnection::Complete(const DeviceFrame& frame) {
  if (frame.declaredLength < kDeviceFrameHeaderSize) return;
  std::shared_ptr<DeviceOpState> op;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    op = Take(frame.header.word1);
    if (!op) return;
    const size_t copied = std::min(frame.body.size(), op->buffer.size());
    if (copied > 0) std::memcpy(op->buffer.data(), frame.body.data(), copied);
    op->Finish(frame.header.word2, frame.header.word3);
  }
}

void DeviceConnection::FailAll(uint32_t status) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_endStatus = m_closing ? kErrorOperationAborted : status;
  for (auto& [id, op] : m_inFlight) op->Finish(m_endStatus, 0);
  m_inFlight.clear();
}

void DeviceConnection::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closing = true;
  }
  shutdown(m_fd.Get(), SHUT_RDWR);
}

DeviceOperation::~DeviceOperation() { Cancel(); }

DeviceOperation::DeviceOperation(DeviceOperation&& other) noexcept
    : m_connection(std::move(other.m_connection)), m_state(std::move(other.m_state)) {}

DeviceOperation& DeviceOperation::operator=(DeviceOperation&& other) noexcept {
  if (this != &other) {
    Cancel();
    m_connection = std::move(other.m_connection);
    m_state = std::move(other.m_state);
  }
  return *this;
}

uint32_t DeviceOperation::Wait(uint32_t* bytes) {
  TREVEL_ASSERT(m_state != nullptr);
  while (m_state->done.load(std::memory_order_acquire) == 0) m_state->done.wait(0, std::memory_order_acquire);
  if (bytes != nullptr) *bytes = m_state->bytes;
  return m_state->status;
}

bool DeviceOperation::Done() const {
  return m_state != nullptr && m_state->done.load(std::memory_order_acquire) != 0;
}

void DeviceOperation::Cancel() {
  if (m_connection && m_state && !Done()) m_connection->Cancel(*m_state);
}

void DeviceCancel::Cancel() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cancelledFlag = true;
  if (m_current != nullptr) m_current->Cancel();
  m_cancelled.notify_all();
}

bool DeviceCancel::Cancelled() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cancelledFlag;
}

void DeviceCancel::WaitCancelled() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_cancelled.wait(guard, [this] { return m_cancelledFlag; });
}

bool DeviceCancel::Attach(DeviceOperation* operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_cancelledFlag) return false;
  m_current = operation;
  return true;
}

void DeviceCancel::Detach() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_current = nullptr;
}

uint32_t Device::Open(std::string_view deviceName, std::unique_ptr<Device>* out) {
  return OpenIn(RunDir(), deviceName, out);
}

uint32_t Device::OpenIn(const std::string& runFolder, std::string_view deviceName, std::unique_ptr<Device>* out) {
  const std::string name = DeviceSocketName(deviceName);
  if (name.empty()) return kErrorInvalidParameter;
  const UnixAddress addr(runFolder, name);
  if (!addr.Ok()) return kErrorFilenameTooLong;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (NoteSysFailure(!fd, "socket")) return LastWin32Error();
  if (NoteSysFailure(connect(fd.Get(), addr.Get(), addr.Size()) != 0, "connect")) {
    // A socket file without a server behind it is a device that is not there either.
    return errno == ECONNREFUSED ? kErrorFileNotFound : LastWin32Error();
  }
  *out = std::make_unique<Device>(std::make_shared<DeviceConnection>(std::move(fd)));
  return 0;
}

Device::Device(std::shared_ptr<DeviceConnection> connection)
    : m_connection(std::move(connection)),
      m_reader([connection = m_connection] { connection->ReadCompletions(); }) {}

Device::~Device() { Shutdown(); }

void Device::Shutdown() {
  std::lock_guard<std::mutex> guard(m_readerLock);
  if (!m_reader.joinable()) return;
  m_connection->Close();
  m_reader.join();
}

uint32_t Device::Start(uint32_t code, std::span<std::byte> buffer, DeviceOperation* operation) {
  TREVEL_ASSERT_F(buffer.size() <= kDeviceMaxBuffer, "buffer of %zu bytes", buffer.size());
  DeviceOperation started;
  started.m_connection = m_connection;
  started.m_state = std::make_shared<DeviceOpState>();
  const uint32_t status = m_connection->Start(code, buffer, started.m_state);
  if (status != 0) return status;
  *operation = std::move(started);
  return 0;
}

uint32_t Device::Control(uint32_t code, std::span<std::byte> buffer, uint32_t* bytes,
                         DeviceCancel* cancel) {
  if (cancel != nullptr && cancel->Cancelled()) return kErrorOperationAborted;
  DeviceOperation operation;
  const uint32_t started = Start(code, buffer, &operation);
  if (started != 0) return started;
  if (cancel != nullptr && !cancel->Attach(&operation)) operation.Cancel();
  const uint32_t status = operation.Wait(bytes);
  if (cancel != nullptr) cancel->Detach();
  return status;
}

namespace {

struct SharedConnection {
  std::mutex lock;
  // Guarded by lock:
  int32_t count = -1;
  std::shared_ptr<Device> device;
};

// Constant-initialised and never destroyed: a global of another unit (the engine interface) may
// close the device from its destructor at exit, and the order in which the two units' globals go
// is not fixed. A connection still open at exit goes with the process.
union ImmortalConnection {
  constexpr ImmortalConnection() : shared() {}
  ~ImmortalConnection() {}
  SharedConnection shared;
};
constinit ImmortalConnection s_connection;

}  // namespace

uint32_t OpenSharedDevice(std::string_view deviceName) {
  SharedConnection& shared = s_connection.shared;
  std::lock_guard<std::mutex> guard(shared.lock);
  if (shared.count >= 0) {
    ++shared.count;
    return 0;
  }
  std::unique_ptr<Device> device;
  const uint32_t status = Device::Open(deviceName, &device);
  if (status != 0) return status;
  shared.device = std::move(device);
  shared.count = 0;
  return 0;
}

uint32_t CloseSharedDevice() {
  SharedConnection& shared = s_connection.shared;
  std::shared_ptr<Device> closing;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.count < 0) return kErrorInvalidHandle;
    if (--shared.count >= 0) return 0;
    closing = std::move(shared.device);
  }
  closing->Shutdown();
  return 0;
}

std::shared_ptr<Device> SharedDevice() {
  SharedConnection& shared = s_connection.shared;
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.device;
}

}  // namespace platform
