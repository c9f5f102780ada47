#include "platform/com/activation.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/com/object_server.h"
#include "platform/com/secure_channel.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace com {
namespace {

constexpr kj::Duration kStartPoll = 50 * kj::MILLISECONDS;

std::mutex identityMu;
RemoteIdentity identity;  // guarded by identityMu

RemoteIdentity Identity() {
  std::lock_guard lock(identityMu);
  return identity;
}

// One connection to an object server, with the activation object it hands out; one to another
// node's server holds the secured channel it was made on and that channel's generation then.
struct ServerConnection {
  explicit ServerConnection(kj::Own<kj::AsyncIoStream>&& s, SecureChannel* over = nullptr, uint64_t made = 0)
      : stream(kj::mv(s)), client(*stream), host(client.bootstrap().castAs<wire::ClassHost>()), channel(over),
        generation(made) {}
  kj::Own<kj::AsyncIoStream> stream;
  capnp::TwoPartyClient client;
  wire::ClassHost::Client host;
  SecureChannel* channel;  // the apartment's, which outlives its connections; null when local
  uint64_t generation;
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

// A connection being made: its result and, on success, the connection.
struct Connecting {
  HRESULT hr = E_FAIL;
  std::unique_ptr<ServerConnection> connection;
};

Connecting Failure(HRESULT hr) { return Connecting{hr, nullptr}; }

Connecting OverSocket(platform::UniqueFd fd) {
  return Connecting{S_OK, std::make_unique<ServerConnection>(Apartment::Current().LowLevel().wrapSocketFd(
                              fd.Release(), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP))};
}

// Polls run/`endpoint` until a server listens there or the deadline passes.
kj::Promise<Connecting> WaitForServer(std::string endpoint, kj::TimePoint deadline) {
  kj::Timer& timer = Apartment::Current().Timer();
  if (timer.now() >= deadline) return Failure(CO_E_SERVER_EXEC_FAILURE);
  return timer.afterDelay(kStartPoll).then([endpoint = kj::mv(endpoint), deadline]() mutable -> kj::Promise<Connecting> {
    platform::UniqueFd fd;
    if (ConnectLocal(endpoint, &fd)) return OverSocket(std::move(fd));
    return WaitForServer(kj::mv(endpoint), deadline);
  });
}

// The server's socket, starting the server when none answers and waiting for it to listen.
kj::Promise<Connecting> ConnectOrStart(const std::string& program, const std::string& endpoint) {
  platform::UniqueFd fd;
  if (ConnectLocal(endpoint, &fd)) return OverSocket(std::move(fd));
  if (program.empty() || !StartServer(program)) return Failure(CO_E_SERVER_EXEC_FAILURE);
  return WaitForServer(endpoint, Apartment::Current().Timer().now() + kServerStartDeadlineMs * kj::MILLISECONDS);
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

// The secured channel of this apartment for a key folder, with its keys read again when changed.
struct ClientChannels {
  std::map<std::string, std::unique_ptr<SecureChannel>> byFolder;
};

SecureChannel& ChannelFor(const std::string& folder) {
  std::unique_ptr<SecureChannel>& channel = Apartment::Current().State<ClientChannels>().byFolder[folder];
  if (channel == nullptr) channel = std::make_unique<SecureChannel>(folder);
  return *channel;
}

// A TCP connection to `address` secured with key `index`, then with the next key held when the
// server refused that one (during a rotation the two nodes may share only the older key).
kj::Promise<Connecting> ConnectSecured(sockaddr_storage address, SecureChannel& channel, size_t index) {
  Apartment& apartment = Apartment::Current();
  auto made = apartment.Network().getSockaddr(&address, sizeof(sockaddr_in))->connect().then(
      [address, &channel, index](kj::Own<kj::AsyncIoStream>&& stream) {
        return channel.Connect(kj::mv(stream), index)
            .then([&channel](kj::Own<kj::AsyncIoStream>&& secured) {
              return Connecting{S_OK,
                                std::make_unique<ServerConnection>(kj::mv(secured), &channel, channel.Generation())};
            })
            .catch_([address, &channel, index](kj::Exception&&) -> kj::Promise<Connecting> {
              if (index + 1 >= channel.KeyCount()) return Failure(SEC_E_LOGON_DENIED);
              return ConnectSecured(address, channel, index + 1);
            });
      });
  return apartment.Settle(kj::mv(made), Failure);
}

// A connection to `host`'s server of the application, secured with this machine's cloud key.
kj::Promise<Connecting> ConnectRemote(const std::string& host, const std::string& appId) {
  sockaddr_storage address{};
  const HRESULT resolved = Resolve(host, ObjectPort(appId), &address);
  if (Failed(resolved)) return Failure(resolved);
  SecureChannel& channel = ChannelFor(Identity().keyFolder);
  if (channel.Refresh() != KeyStatus::kOk || channel.KeyCount() == 0) return Failure(SEC_E_NO_CREDENTIALS);
  return ConnectSecured(address, channel, 0);
}

// A connection to another node made before this machine dropped a key may rest on that key.
bool RestsOnDroppedKey(ServerConnection& connection) {
  if (connection.channel == nullptr) return false;
  static_cast<void>(connection.channel->Refresh());
  return connection.channel->Generation() != connection.generation;
}

// Where a class is served: this machine's server of its application, or another node's.
struct Endpoint {
  std::string program;  // the registered server program; none: only a running server is used
  std::string appId;
  std::string host;     // empty for this machine
  std::string Key() const { return host.empty() ? "local:" + appId : "remote:" + host + "/" + appId; }
};

kj::Promise<Connecting> Connect(const Endpoint& endpoint) {
  if (!endpoint.host.empty()) return ConnectRemote(endpoint.host, endpoint.appId);
  return ConnectOrStart(endpoint.program, LocalEndpointOf(endpoint.appId));
}

// The apartment's connection to the endpoint, made when there is none. Of two activations that
// connect at once, the first connection made is kept.
kj::Promise<std::pair<HRESULT, ServerConnection*>> ConnectionFor(const Endpoint& endpoint) {
  using Reached = std::pair<HRESULT, ServerConnection*>;
  const auto cached = Connections().find(endpoint.Key());
  if (cached != Connections().end() && !RestsOnDroppedKey(*cached->second)) return Reached{S_OK, cached->second.get()};
  if (cached != Connections().end()) Connections().erase(cached);
  return Connect(endpoint).then([key = endpoint.Key()](Connecting&& made) {
    if (Failed(made.hr)) return Reached{made.hr, nullptr};
    std::unique_ptr<ServerConnection>& slot = Connections()[key];
    if (slot == nullptr) slot = std::move(made.connection);
    return Reached{S_OK, slot.get()};
  });
}

Activation Refused(HRESULT hr) { return Activation{hr, wire::Unknown::Client(nullptr)}; }

// A refusal as a promise, made by a continuation rather than as a ready value: GCC's -O3 flow
// analysis takes the capability inside kj's ready promise for uninitialised.
kj::Promise<Activation> RefusedLater(HRESULT hr) {
  return kj::Promise<void>(kj::READY_NOW).then([hr] { return Refused(hr); });
}

// The object's answer to QueryInterface, as an activation's outcome.
kj::Promise<Activation> Ask(capnp::RemotePromise<wire::Unknown::QueryInterfaceResults>&& answer) {
  return Apartment::Current().Settle(
      answer.then([](capnp::Response<wire::Unknown::QueryInterfaceResults>&& r) {
        return Failed(r.getHr()) ? Refused(r.getHr()) : Activation{r.getHr(), r.getObject()};
      }),
      Refused);
}

// A connection found broken (a local server ends with its last object) is made again once.
kj::Promise<Activation> CreateAt(Endpoint endpoint, std::string clsid, std::string iid, int attempts = 2) {
  return ConnectionFor(endpoint).then(
      [endpoint, clsid, iid, attempts](std::pair<HRESULT, ServerConnection*> reached) mutable -> kj::Promise<Activation> {
        if (Failed(reached.first)) return RefusedLater(reached.first);
        auto request = reached.second->host.createInstanceRequest();
        request.setClsid(clsid);
        request.setIid(iid);
        auto created = Apartment::Current().Settle(
            request.send().then([](capnp::Response<wire::ClassHost::CreateInstanceResults>&& r) {
              return Failed(r.getHr()) ? Refused(r.getHr()) : Activation{r.getHr(), r.getObject()};
            }),
            Refused);
        return created.then([endpoint = kj::mv(endpoint), clsid = kj::mv(clsid), iid = kj::mv(iid),
                             attempts](Activation&& made) mutable -> kj::Promise<Activation> {
          if (made.hr != RPC_E_DISCONNECTED || attempts <= 1) return kj::mv(made);
          Connections().erase(endpoint.Key());
          return CreateAt(kj::mv(endpoint), kj::mv(clsid), kj::mv(iid), attempts - 1);
        });
      });
}

// The outer limit of a synchronous activation: each step has its own.
constexpr kj::Duration kActivationLimit = kServerStartDeadlineMs * kj::MILLISECONDS + 2 * kCallTimeout;

HRESULT AwaitActivation(kj::Promise<Activation>&& activation, wire::Unknown::Client* out) {
  Activation made = Refused(E_FAIL);
  const HRESULT waited = Apartment::Current().Await(kj::mv(activation), &made, kActivationLimit);
  if (Failed(waited)) return waited;
  if (Succeeded(made.hr)) *out = kj::mv(made.object);
  return made.hr;
}

bool IsThisMachine(std::string_view serverName) {
  return serverName.empty() || serverName == "localhost" ||
         CanonicalId(serverName) == CanonicalId(platform::ComputerName());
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


kj::Promise<Activation> CreateInstanceLater(std::string_view clsid, uint32_t context, std::string_view serverName,
                                            std::string_view iid) {
  static_cast<void>(Apartment::Current());  // objects are made on the calling thread's loop
  const bool here = IsThisMachine(serverName);
  if (here && (context & CLSCTX_INPROC_SERVER) != 0 && ClassTable::Process().Has(clsid)) {
    wire::Unknown::Client object(nullptr);
    const HRESULT hr = ClassTable::Process().Create(clsid, &object);
    if (Failed(hr)) return RefusedLater(hr);
    auto request = object.queryInterfaceRequest();
    request.setIid(std::string(iid));
    return Ask(request.send());
  }
  if ((context & (here ? CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER)) == 0) return RefusedLater(REGDB_E_CLASSNOTREG);
  Endpoint endpoint;
  const HRESULT hr = RegisteredServer(clsid, &endpoint.program, &endpoint.appId);
  if (Failed(hr)) return RefusedLater(hr);
  if (!here) endpoint.host = std::string(serverName);
  return CreateAt(kj::mv(endpoint), std::string(clsid), std::string(iid));
}

HRESULT CreateInstance(std::string_view clsid, uint32_t context, std::string_view serverName,
                       std::string_view iid, wire::Unknown::Client* out) {
  return AwaitActivation(CreateInstanceLater(clsid, context, serverName, iid), out);
}

HRESULT CreateInstanceOfApp(std::string_view appId, std::string_view clsid, std::string_view serverName,
                            std::string_view iid, wire::Unknown::Client* out) {
  Endpoint endpoint;
  endpoint.appId = std::string(appId);
  if (!IsThisMachine(serverName)) endpoint.host = std::string(serverName);
  return AwaitActivation(CreateAt(kj::mv(endpoint), std::string(clsid), std::string(iid)), out);
}

}  // namespace com
