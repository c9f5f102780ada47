#include "platform/com/activation.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/com/object_server.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace com {
namespace {

constexpr auto kStartPoll = std::chrono::milliseconds(50);

std::mutex identityMu;
RemoteIdentity identity;  // guarded by identityMu

RemoteIdentity Identity() {
  std::lock_guard lock(identityMu);
  return identity;
}

// One connection to an object server, with the activation object it hands out.
struct ServerConnection {
  explicit ServerConnection(kj::Own<kj::AsyncIoStream>&& s)
      : stream(kj::mv(s)), client(*stream), host(client.bootstrap().castAs<wire::ClassHost>()) {}
  kj::Own<kj::AsyncIoStream> stream;
  capnp::TwoPartyClient client;
  wire::ClassHost::Client host;
};

// The connections of this thread's apartment, by endpoint.
using ConnectionCache = std::map<std::string, std::unique_ptr<ServerConnection>>;
ConnectionCache& Connections() { return Apartment::Current().State<ConnectionCache>(); }

std::string ReadString(platform::Registry& registry, const platform::RegKey& key, std::string_view name) {
  uint32_t type = 0;
  uint32_t size = 0;
  if (registry.QueryValue(key, name, &type, nullptr, &size) != platform::kErrorSuccess) return {};
  std::string text(size, '\0');
  if (registry.QueryValue(key, name, &type, text.data(), &size) != platform::kErrorSuccess) return {};
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return {};
  text.resize(size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Connects to run/`endpoint`; false when no server listens there.
bool ConnectLocal(const std::string& endpoint, platform::UniqueFd* out) {
  platform::UnixAddress address(platform::RunDir(), endpoint);
  if (!address.Ok()) return false;
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.Get(), address.Get(), address.Size()) != 0) return false;
  *out = std::move(fd);
  return true;
}

// Starts `program` detached from this process: its own session, reaped by init rather than by
// us, and none of the caller's standard streams (a caller whose output someone reads to its end
// must not be kept open by the server it started).
bool StartServer(const std::string& program) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    if (fork() == 0) {
      const int null = open("/dev/null", O_RDWR);
      for (int stream = 0; stream <= 2 && null >= 0; ++stream) dup2(null, stream);
      char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
      execv(program.c_str(), argv);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return true;
}

// The server's socket, starting the server when none answers and waiting for it to listen.
HRESULT ConnectOrStart(const std::string& program, const std::string& endpoint, platform::UniqueFd* out) {
  if (ConnectLocal(endpoint, out)) return S_OK;
  if (program.empty() || !StartServer(program)) return CO_E_SERVER_EXEC_FAILURE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartDeadlineMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartPoll);
    if (ConnectLocal(endpoint, out)) return S_OK;
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

HRESULT Resolve(const std::string& host, uint16_t port, sockaddr_storage* address) {
  const RemoteIdentity id = Identity();
  if (!(id.resolve && id.resolve(host, address))) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return HresultFromWin32(platform::kErrorBadNetPath);
    }
    std::memcpy(address, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
  }
  if (address->ss_family != AF_INET) return HresultFromWin32(platform::kErrorBadNetPath);
  reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
  return S_OK;
}

// A connection to `host`'s server of the class, proven with this node's cloud identifier.
HRESULT ConnectRemote(const std::string& host, const std::string& appId, std::unique_ptr<ServerConnection>* out) {
  sockaddr_storage address{};
  const HRESULT resolved = Resolve(host, ObjectPort(appId), &address);
  if (Failed(resolved)) return resolved;
  Apartment& apartment = Apartment::Current();
  kj::Own<kj::AsyncIoStream> stream;
  const HRESULT connected = apartment.Await(
      apartment.Network().getSockaddr(&address, sizeof(sockaddr_in))->connect(), &stream, kCallTimeout);
  if (Failed(connected)) return connected;
  auto connection = std::make_unique<ServerConnection>(kj::mv(stream));
  auto hello = connection->host.helloRequest();
  const std::vector<uint8_t> cloudId = Identity().cloudId;
  hello.setCloudId(kj::arrayPtr(cloudId.data(), cloudId.size()));
  const HRESULT proven = apartment.Call(hello.send());
  if (Failed(proven)) return proven;
  *out = std::move(connection);
  return S_OK;
}

// Where a class is served: this machine's server of its application, or another node's.
struct Endpoint {
  std::string program;  // the registered server program
  std::string appId;
  std::string host;     // empty for this machine
  std::string Key() const { return host.empty() ? "local:" + appId : "remote:" + host + "/" + appId; }
};

HRESULT Connect(const Endpoint& endpoint, std::unique_ptr<ServerConnection>* out) {
  if (!endpoint.host.empty()) return ConnectRemote(endpoint.host, endpoint.appId, out);
  platform::UniqueFd fd;
  const HRESULT hr = ConnectOrStart(endpoint.program, LocalEndpointOf(endpoint.appId), &fd);
  if (Failed(hr)) return hr;
  *out = std::make_unique<ServerConnection>(
      Apartment::Current().LowLevel().wrapSocketFd(fd.Release(), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP));
  return S_OK;
}

// The apartment's connection to the endpoint, made when there is none.
HRESULT ConnectionFor(const Endpoint& endpoint, ServerConnection** out) {
  std::unique_ptr<ServerConnection>& cached = Connections()[endpoint.Key()];
  if (cached == nullptr) {
    const HRESULT hr = Connect(endpoint, &cached);
    if (Failed(hr)) {
      Connections().erase(endpoint.Key());
      return hr;
    }
  }
  *out = cached.get();
  return S_OK;
}

HRESULT CreateFrom(ServerConnection& connection, std::string_view clsid, std::string_view iid,
                   wire::Unknown::Client* out) {
  auto request = connection.host.createInstanceRequest();
  request.setClsid(std::string(clsid));
  request.setIid(std::string(iid));
  HRESULT answer = E_FAIL;
  const HRESULT call = Apartment::Current().Await(
      request.send().then([&answer, out](capnp::Response<wire::ClassHost::CreateInstanceResults>&& r) {
        answer = r.getHr();
        if (Succeeded(answer)) *out = r.getObject();
      }));
  return Failed(call) ? call : answer;
}

bool IsThisMachine(std::string_view serverName) {
  return serverName.empty() || serverName == "localhost" ||
         CanonicalId(serverName) == CanonicalId(platform::ComputerName());
}

// A connection found broken (a local server ends with its last object) is made again once.
HRESULT CreateAt(const Endpoint& endpoint, std::string_view clsid, std::string_view iid,
                 wire::Unknown::Client* out) {
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ServerConnection* connection = nullptr;
    hr = ConnectionFor(endpoint, &connection);
    if (Failed(hr)) return hr;
    hr = CreateFrom(*connection, clsid, iid, out);
    if (hr != RPC_E_DISCONNECTED) return hr;
    Connections().erase(endpoint.Key());
  }
  return hr;
}

}  // namespace

uint16_t ObjectPort(const std::string& appId) {
  platform::Registry* registry = platform::Registry::Local();
  platform::RegKey key;
  uint32_t port = 0;
  uint32_t size = sizeof port;
  if (registry != nullptr &&
      registry->OpenKey(registry->Root(platform::RegRoot::kClassesRoot), "AppID\\" + appId,
                        platform::kRegAccessRead, &key) == platform::kErrorSuccess &&
      registry->QueryValue(key, "Port", nullptr, &port, &size) == platform::kErrorSuccess && port != 0 &&
      port <= 0xFFFF) {
    return static_cast<uint16_t>(port);
  }
  return kDefaultObjectPort;
}

void SetRemoteIdentity(RemoteIdentity id) {
  std::lock_guard lock(identityMu);
  identity = std::move(id);
}

HRESULT RegisteredServer(std::string_view clsid, std::string* program, std::string* appId) {
  platform::Registry* registry = platform::Registry::Local();
  if (registry == nullptr) return REGDB_E_CLASSNOTREG;
  const std::string path = "CLSID\\" + CanonicalId(clsid);
  platform::RegKey key;
  platform::RegKey server;
  if (registry->OpenKey(registry->Root(platform::RegRoot::kClassesRoot), path, platform::kRegAccessRead, &key) !=
      platform::kErrorSuccess) {
    return REGDB_E_CLASSNOTREG;
  }
  *appId = ReadString(*registry, key, "AppID");
  if (registry->OpenKey(key, "LocalServer32", platform::kRegAccessRead, &server) == platform::kErrorSuccess) {
    *program = ReadString(*registry, server, "");
  }
  return appId->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}


HRESULT CreateInstance(std::string_view clsid, uint32_t context, std::string_view serverName,
                       std::string_view iid, wire::Unknown::Client* out) {
  const bool here = IsThisMachine(serverName);
  if (here && (context & CLSCTX_INPROC_SERVER) != 0 && ClassTable::Process().Has(clsid)) {
    wire::Unknown::Client object(nullptr);
    const HRESULT hr = ClassTable::Process().Create(clsid, &object);
    return Failed(hr) ? hr : QueryInterface(object, iid, out);
  }
  if ((context & (here ? CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER)) == 0) return REGDB_E_CLASSNOTREG;
  Endpoint endpoint;
  const HRESULT hr = RegisteredServer(clsid, &endpoint.program, &endpoint.appId);
  if (Failed(hr)) return hr;
  if (!here) endpoint.host = std::string(serverName);
  return CreateAt(endpoint, clsid, iid, out);
}

HRESULT CreateInstanceOfApp(std::string_view appId, std::string_view clsid, std::string_view serverName,
                            std::string_view iid, wire::Unknown::Client* out) {
  Endpoint endpoint;
  endpoint.appId = std::string(appId);
  if (!IsThisMachine(serverName)) endpoint.host = std::string(serverName);
  return CreateAt(endpoint, clsid, iid, out);
}

}  // namespace com
