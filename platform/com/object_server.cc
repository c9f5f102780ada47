/*
 * Accepts connections on a Unix or TCP socket and serves each with Cap'n Proto RPC on the event
 * loop of the thread's apartment. Listen wraps the socket, AcceptNext queues itself again after
 * each connection, and Admit checks the peer before it builds a ClassHostImpl and a Connection
 * around the stream. A remote caller must then pass hello before createInstance or lockServer does
 * anything for it; a local one need not. When the peer disconnects, its Connection is erased, and
 * the host goes with it.
 */
#include "platform/com/object_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include <list>

#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/com/peer_check.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace com {
namespace {

constexpr int kBacklog = 64;

std::string AddressText(const sockaddr_storage& address) {
  // An address that is neither IPv4 nor IPv6 keeps this text in the log.
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// The activation object of one connection. A connection from another node may do nothing before
// it has proven its cloud; the server locks it takes are given back when it ends.
class ClassHostImpl final : public wire::ClassHost::Server {
 public:
  ClassHostImpl(const ClassTable& classes, const RemoteAccess* remote, std::string peer, const LogSink& log)
      : classes_(classes), remote_(remote), peer_(std::move(peer)), log_(log) {}

 protected:
  kj::Promise<void> hello(HelloContext context) override {
    // A null remote_ marks a local peer, whose credentials Admit has already checked, so there is
    // nothing to prove.
    if (remote_ == nullptr) {
      context.getResults().setHr(S_OK);
      return kj::READY_NOW;
    }
    const capnp::Data::Reader id = context.getParams().getCloudId();
    // The sizes are compared first because std::equal reads as many bytes of the stored id as the
    // caller sent. Each hello sets proven_ afresh, so a later call with a wrong id takes the
    // access away again.
    proven_ = id.size() == remote_->cloudId.size() &&
              std::equal(id.begin(), id.end(), remote_->cloudId.begin());
    if (!proven_) log_("object server: refused " + peer_ + ": not of this cloud");
    context.getResults().setHr(proven_ ? S_OK : E_ACCESSDENIED);
    return kj::READY_NOW;
  }

  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    if (remote_ != nullptr && !proven_) {
      context.getResults().setHr(E_ACCESSDENIED);
      return kj::READY_NOW;
    }
    // A null capability only holds the place until Create assigns it; a failed Create returns
    // before it could be called.
    wire::Unknown::Client object(nullptr);
    const HRESULT hr = classes_.Create(context.getParams().getClsid().cStr(), &object);
    if (Failed(hr)) {
      context.getResults().setHr(hr);
      return kj::READY_NOW;
    }
    // The new object itself decides whether it has the interface. If it refuses, the caller gets
    // its code and no reference to the object.
    auto request = object.queryInterfaceRequest();
    request.setIid(context.getParams().getIid());
    // Chained rather than awaited, because this runs inside a call the apartment serves, where a
    // nested wait is not allowed. The captured context keeps the call's results reachable until
    // the answer comes.
    return request.send().then([context](capnp::Response<wire::Unknown::QueryInterfaceResults>&& answer) mutable {
      context.getResults().setHr(answer.getHr());
      if (Succeeded(answer.getHr())) context.getResults().setObject(answer.getObject());
    });
  }

  kj::Promise<void> lockServer(LockServerContext context) override {
    HRESULT hr = S_OK;
    if (remote_ != nullptr && !proven_) {
      hr = E_ACCESSDENIED;
    } else if (context.getParams().getLock()) {
      // The locks are interchangeable, so a release simply drops the newest: two locks and one
      // release leave one share in the process's count.
      locks_.push_back(std::make_unique<ObjectLock>());
    } else if (!locks_.empty()) {
      locks_.pop_back();
    } else {
      // A release with no lock taken on this connection is an error, so one client cannot give
      // back a lock that another holds.
      hr = E_UNEXPECTED;
    }
    context.getResults().setHr(hr);
    return kj::READY_NOW;
  }

 private:
  const ClassTable& classes_;
  const RemoteAccess* remote_;  // null for a local connection
  std::string peer_;
  const LogSink& log_;
  bool proven_ = false;
  std::vector<std::unique_ptr<ObjectLock>> locks_;
};

}  // namespace

class ObjectServer::Impl final : private kj::TaskSet::ErrorHandler {
 public:
  Impl(const ClassTable& classes, LogSink log) : classes_(classes), log_(std::move(log)), tasks_(*this) {}

  HRESULT ListenLocal(const std::string& endpoint);
  HRESULT ListenRemote(RemoteAccess access);
  size_t Connections() const { return connections_.size(); }

 private:
  // Members are built in the order declared and destroyed in reverse. That order matters: rpc uses
  // network and network uses the stream, so neither may outlive what it refers to.
  struct Connection {
    Connection(kj::Own<kj::AsyncIoStream>&& s, kj::Own<ClassHostImpl>&& host)
        : stream(kj::mv(s)), network(*stream, capnp::rpc::twoparty::Side::SERVER),
          rpc(capnp::makeRpcServer(network, kj::mv(host))) {}
    kj::Own<kj::AsyncIoStream> stream;
    capnp::TwoPartyVatNetwork network;
    capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc;
  };

  HRESULT Listen(int fd, bool remote);
  void AcceptNext(kj::ConnectionReceiver& listener, bool remote);
  void Admit(kj::Own<kj::AsyncIoStream>&& stream, bool remote);
  bool LocalPeerAllowed(kj::AsyncIoStream& stream, std::string* who);
  bool RemotePeerAllowed(kj::AsyncIoStream& stream, std::string* who);
  void taskFailed(kj::Exception&& exception) override {
    log_("object server: " + std::string(exception.getDescription().cStr()));
  }

  const ClassTable& classes_;
  LogSink log_;
  // The host of each remote connection points at this member, so it must stay in place for as long
  // as connections_ has entries.
  RemoteAccess remote_;
  std::vector<kj::Own<kj::ConnectionReceiver>> listeners_;
  // A list keeps its elements where they are. The network refers to its own Connection's stream,
  // the rpc system to the network, and the disconnect handler keeps an iterator, so entries must
  // not move when others come or go.
  std::list<Connection> connections_;
  kj::TaskSet tasks_;  // last: its tasks refer to everything above
};

HRESULT ObjectServer::Impl::ListenLocal(const std::string& endpoint) {
  const std::string folder = platform::RunDir();
  platform::UnixAddress address(folder, endpoint);
  if (!address.Ok()) return HresultFromWin32(platform::LastWin32Error());
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (platform::NoteSysFailure(!fd, "socket")) return HresultFromWin32(platform::LastWin32Error());
  const std::string path = folder + "/" + endpoint;
  // bind fails on an existing path even when no process listens there any more, so the old file
  // has to go first.
  unlink(path.c_str());
  // The mode is narrowed before Listen is called, and a client cannot connect to a stream socket
  // that is not listening yet.
  if (platform::NoteSysFailure(bind(fd.Get(), address.Get(), address.Size()) != 0, "bind") ||
      platform::NoteSysFailure(chmod(path.c_str(), 0600) != 0, "chmod")) {
    return HresultFromWin32(platform::LastWin32Error());
  }
  // Listen owns the descriptor from its first statement, so it is closed on Listen's failures too.
  return Listen(fd.Release(), false);
}

HRESULT ObjectServer::Impl::ListenRemote(RemoteAccess access) {
  remote_ = std::move(access);
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (platform::NoteSysFailure(!fd, "socket")) return HresultFromWin32(platform::LastWin32Error());
  const int on = 1;
  // Lets a restarted server bind the port while connections of the previous one are still in
  // TIME_WAIT.
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(remote_.port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (platform::NoteSysFailure(bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0, "bind")) {
    return HresultFromWin32(platform::LastWin32Error());
  }
  return Listen(fd.Release(), true);
}

HRESULT ObjectServer::Impl::Listen(int fd, bool remote) {
  platform::UniqueFd owned(fd);
  if (platform::NoteSysFailure(listen(owned.Get(), kBacklog) != 0, "listen")) {
    return HresultFromWin32(platform::LastWin32Error());
  }
  // From here the receiver closes the descriptor. The vector holds owning pointers, so the
  // reference given to AcceptNext stays valid when more listeners are added.
  listeners_.push_back(Apartment::Current().LowLevel().wrapListenSocketFd(
      owned.Release(), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP));
  AcceptNext(*listeners_.back(), remote);
  return S_OK;
}

void ObjectServer::Impl::AcceptNext(kj::ConnectionReceiver& listener, bool remote) {
  tasks_.add(listener.accept().then([this, &listener, remote](kj::Own<kj::AsyncIoStream>&& stream) {
    Admit(kj::mv(stream), remote);
    // Queued whether Admit kept or refused the stream, so a refused peer does not stop the
    // listener.
    AcceptNext(listener, remote);
  }));
}

void ObjectServer::Impl::Admit(kj::Own<kj::AsyncIoStream>&& stream, bool remote) {
  std::string who;
  // The check fills in who in both cases: it names the peer in the refusal below, and later in the
  // line hello logs.
  const bool allowed = remote ? RemotePeerAllowed(*stream, &who) : LocalPeerAllowed(*stream, &who);
  if (!allowed) {
    log_("object server: refused " + who);
    return;
  }
  auto host = kj::heap<ClassHostImpl>(classes_, remote ? &remote_ : nullptr, who, log_);
  connections_.emplace_back(kj::mv(stream), kj::mv(host));
  auto connection = std::prev(connections_.end());
  // Erasing leaves the iterators of other connections valid. On shutdown tasks_ is destroyed
  // before connections_, so this handler cannot run on a list that is gone.
  tasks_.add(connection->network.onDisconnect().then([this, connection] { connections_.erase(connection); }));
}

bool ObjectServer::Impl::LocalPeerAllowed(kj::AsyncIoStream& stream, std::string* who) {
  // The kernel recorded these credentials when the peer connected; they do not come from anything
  // the peer sends.
  ucred cred{};
  uint length = sizeof cred;
  stream.getsockopt(SOL_SOCKET, SO_PEERCRED, &cred, &length);
  *who = "local user " + std::to_string(cred.uid) + " (process " + std::to_string(cred.pid) + ")";
  return IsLocalPeerAllowed(cred.uid, cred.gid, cred.pid);
}

bool ObjectServer::Impl::RemotePeerAllowed(kj::AsyncIoStream& stream, std::string* who) {
  sockaddr_storage peer{};
  uint length = sizeof peer;
  stream.getpeername(reinterpret_cast<sockaddr*>(&peer), &length);
  *who = AddressText(peer);
  if (IsLoopback(peer)) return true;
  // With no isMember rule set, only loopback peers get in; the first test also avoids calling an
  // empty function, which would throw.
  const bool member = remote_.isMember && remote_.isMember(peer);
  if (!member) who->append(": not the address of a member");
  return member;
}

ObjectServer::ObjectServer(const ClassTable& classes, LogSink log)
    : impl_(std::make_unique<Impl>(classes, std::move(log))) {}

ObjectServer::~ObjectServer() = default;

HRESULT ObjectServer::ListenLocal(const std::string& endpoint) { return impl_->ListenLocal(endpoint); }
HRESULT ObjectServer::ListenRemote(RemoteAccess access) { return impl_->ListenRemote(std::move(access)); }
size_t ObjectServer::Connections() const { return impl_->Connections(); }

// File names are case-sensitive, so the id is upper-cased to give the same socket whatever case it
// was written in.
std::string LocalEndpointOf(const std::string& appId) { return "com-" + CanonicalId(appId); }

}  // namespace com
