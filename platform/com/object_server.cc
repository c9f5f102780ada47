/*
 * Accepts connections on Unix and TCP sockets and gives each admitted one its own Cap'n Proto RPC
 * server, whose first object creates instances from a class table. ListenLocal and ListenRemote
 * prepare a socket and pass it to Listen, from where AcceptNext keeps itself going as tasks of the
 * event loop. Local streams are judged by their peer's credentials; network streams take a
 * PeerSlot and go through the SecureChannel's handshake; both kinds end in Admit, which lists the
 * connection until it disconnects or is ended. The lists, maps and counters have no lock, so
 * everything must run on the thread of that event loop.
 */
#include "platform/com/object_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include <list>
#include <map>

#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/com/peer_check.h"
#include "platform/com/refusal_log.h"
#include "platform/com/secure_channel.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace com {
namespace {

// How many connections the kernel is asked to queue while they wait for an accept.
constexpr int kBacklog = 64;

// The port is left out on purpose of the count: all connections from one address share one entry
// in perPeer_. Other address families give "?".
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// The activation object of one connection; the server locks it takes are given back when it
// ends. A connection from another node reaches it only through the secured channel.
class ClassHostImpl final : public wire::ClassHost::Server {
 public:
  // Only a reference is kept, so the table must outlive the connection.
  explicit ClassHostImpl(const ClassTable& classes) : classes_(classes) {}

 protected:
  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    // An empty client, to be filled by Create.
    wire::Unknown::Client object(nullptr);
    // Noted before the attempt, so that a creation that fails also counts as a client served.
    ModuleLock::Process().NoteClient();
    const HRESULT hr = classes_.Create(context.getParams().getClsid().cStr(), &object);
    if (Failed(hr)) {
      context.getResults().setHr(hr);
      return kj::READY_NOW;
    }
    // The new object is not returned as it is: it is asked for the interface the client wants, and
    // that answer, failure included, becomes the result of the call.
    auto request = object.queryInterfaceRequest();
    request.setIid(context.getParams().getIid());
    // `context` is captured because the results are filled only when the answer arrives, after
    // this method has returned.
    return request.send().then([context](capnp::Response<wire::Unknown::QueryInterfaceResults>&& answer) mutable {
      context.getResults().setHr(answer.getHr());
      if (Succeeded(answer.getHr())) context.getResults().setObject(answer.getObject());
    });
  }

  // Locks are interchangeable, so an unlock gives back the latest. After lock, lock, unlock one
  // share is left, which the destructor returns when the connection ends. An unlock without a lock
  // is refused, so a client cannot release a share that another connection holds.
  kj::Promise<void> lockServer(LockServerContext context) override {
    HRESULT hr = S_OK;
    if (context.getParams().getLock()) {
      ModuleLock::Process().NoteClient();
      locks_.push_back(std::make_unique<ObjectLock>());
    } else if (!locks_.empty()) {
      locks_.pop_back();
    } else {
      hr = E_UNEXPECTED;
    }
    context.getResults().setHr(hr);
    return kj::READY_NOW;
  }

 private:
  const ClassTable& classes_;
  std::vector<std::unique_ptr<ObjectLock>> locks_;
};

constexpr kj::Duration kFirstAcceptPause = 10 * kj::MILLISECONDS;
constexpr kj::Duration kLastAcceptPause = 1 * kj::SECONDS;
// The longest that a change of keys goes unnoticed while no new network connection arrives, since
// each handshake checks as well.
constexpr kj::Duration kKeyCheckInterval = 2 * kj::SECONDS;

}  // namespace

class ObjectServer::Impl final : private kj::TaskSet::ErrorHandler {
 public:
  // Until ServeGroupMembersFrom is called, group members get the same table as trusted peers.
  // `refusals_` is built from the member `log_`, since the parameter has been moved from by then.
  Impl(const ClassTable& classes, LogSink log)
      : classes_(classes), groupClasses_(&classes), log_(std::move(log)), refusals_(log_), tasks_(*this) {}

  HRESULT ListenLocal(const std::string& endpoint);
  void ServeGroupMembersFrom(const ClassTable& classes) { groupClasses_ = &classes; }
  HRESULT ListenRemote(RemoteAccess access);
  // Counts admitted connections, local and remote; those still in their handshake are not
  // included.
  size_t Connections() const { return connections_.size(); }

 private:
  // A place among the connections from the network, held from accept to disconnection.
  class PeerSlot {
   public:
    PeerSlot(Impl& server, std::string peer) : server_(server), peer_(std::move(peer)) {
      ++server_.remoteTotal_;
      // The first connection from an address creates its entry with 0.
      ++server_.perPeer_[peer_];
    }
    ~PeerSlot() {
      --server_.remoteTotal_;
      // The entry goes with its last connection, so the map does not grow with every address ever
      // seen.
      if (--server_.perPeer_[peer_] == 0) server_.perPeer_.erase(peer_);
    }
    // A copy would give the same place back twice.
    PeerSlot(const PeerSlot&) = delete;
    PeerSlot& operator=(const PeerSlot&) = delete;

   private:
    Impl& server_;
    std::string peer_;
  };

  // The order of the members matters: `network` refers to `stream` and `rpc` to `network`, so they
  // are built in this order and destroyed in reverse. `slot` goes last, when the stream is already
  // closed.
  struct Connection {
    Connection(kj::Own<kj::AsyncIoStream>&& s, kj::Own<ClassHostImpl>&& host, kj::Own<PeerSlot>&& place,
               kj::Own<kj::PromiseFulfiller<void>>&& ender)
        : slot(kj::mv(place)), end(kj::mv(ender)), stream(kj::mv(s)),
          network(*stream, capnp::rpc::twoparty::Side::SERVER), rpc(capnp::makeRpcServer(network, kj::mv(host))) {}
    kj::Own<PeerSlot> slot;  // null for a local connection
    kj::Own<kj::PromiseFulfiller<void>> end;  // ends the connection from this side
    kj::Own<kj::AsyncIoStream> stream;
    capnp::TwoPartyVatNetwork network;
    capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc;
  };

  // One listening socket, with the pause before its next accept after a failed one.
  struct Listener {
    kj::Own<kj::ConnectionReceiver> receiver;
    bool remote;
    kj::Duration pause = 0 * kj::SECONDS;
  };

  HRESULT Listen(int fd, bool remote);
  void AcceptNext(Listener& listener);
  void AcceptFailed(Listener& listener, const kj::Exception& failure);
  void Accepted(kj::Own<kj::AsyncIoStream>&& stream, bool remote);
  void AdmitLocal(kj::Own<kj::AsyncIoStream>&& stream);
  void Handshake(kj::Own<kj::AsyncIoStream>&& stream);
  void Admit(kj::Own<kj::AsyncIoStream>&& stream, kj::Own<PeerSlot>&& slot, const ClassTable& classes);
  void WatchKeys();
  // Reads the keys again if they changed, and ends the connections from other nodes when a key
  // went; what the keys' read gave.
  KeyStatus CheckKeys();
  void EndRemoteConnections();
  LocalPeer ClassifyPeer(kj::AsyncIoStream& stream, std::string* who);
  // Receives failures that no handler of a task took. They are logged and the other tasks go on.
  void taskFailed(kj::Exception&& exception) override {
    log_("object server: " + std::string(exception.getDescription().cStr()));
  }

  const ClassTable& classes_;
  const ClassTable* groupClasses_;  // what members of the machine root's group are served
  LogSink log_;
  RefusalLog refusals_;
  std::unique_ptr<SecureChannel> secure_;  // set once listening for other nodes
  // Compared with the channel's generation in CheckKeys; a difference means that the keys changed.
  uint64_t keysGeneration_ = 0;            // the keys' generation the connections were checked at
  size_t remoteTotal_ = 0;
  std::map<std::string, size_t> perPeer_;
  // Both are lists because tasks hold references to listeners and iterators to connections, which
  // must stay valid while other elements are added or removed.
  std::list<Listener> listeners_;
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
  // bind fails if the path exists, and a socket file outlives the process that made it.
  unlink(path.c_str());
  // The mode is set before listen, so no one can connect while the file still has the mode bind
  // gave it. Connecting needs write permission, which 0660 gives to owner and group.
  if (platform::NoteSysFailure(bind(fd.Get(), address.Get(), address.Size()) != 0, "bind") ||
      platform::NoteSysFailure(chmod(path.c_str(), 0660) != 0, "chmod")) {
    return HresultFromWin32(platform::LastWin32Error());
  }
  // Listen owns the descriptor from here on, also when it fails.
  return Listen(fd.Release(), false);
}

HRESULT ObjectServer::Impl::ListenRemote(RemoteAccess access) {
  auto secure = std::make_unique<SecureChannel>(access.keyFolder);
  // The keys are read before a socket is opened: without a usable key the port is never bound.
  const KeyStatus keys = secure->Refresh();
  if (keys != KeyStatus::kOk) {
    log_(std::string("object server: not listening for other nodes: ") + KeyStatusText(keys));
    return SEC_E_NO_CREDENTIALS;
  }
  platform::UniqueFd fd;
  // A handed descriptor is used without a bind, so it must be bound already. It is given the
  // close-on-exec and non-blocking flags that the other branch asks of socket().
  if (access.handedFd >= 0) {
    fd = platform::UniqueFd(access.handedFd);
    static_cast<void>(fcntl(fd.Get(), F_SETFD, FD_CLOEXEC));
    static_cast<void>(fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK));
  } else {
    fd = platform::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (platform::NoteSysFailure(!fd, "socket")) return HresultFromWin32(platform::LastWin32Error());
    const int on = 1;
    // Lets a restarted server bind while old connections of the port are still in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The caller needs to fill in only the address and the port.
    access.address.sin_family = AF_INET;
    if (platform::NoteSysFailure(
            bind(fd.Get(), reinterpret_cast<const sockaddr*>(&access.address), sizeof access.address) != 0, "bind")) {
      return HresultFromWin32(platform::LastWin32Error());
    }
  }
  secure_ = std::move(secure);
  // Taken before the first check, so that the keys just read do not look like a change. WatchKeys
  // and the handshakes use `secure_`, which must be set by now.
  keysGeneration_ = secure_->Generation();
  WatchKeys();
  return Listen(fd.Release(), true);
}

HRESULT ObjectServer::Impl::Listen(int fd, bool remote) {
  // Owned at once, so that a failing listen closes it.
  platform::UniqueFd owned(fd);
  if (platform::NoteSysFailure(listen(owned.Get(), kBacklog) != 0, "listen")) {
    return HresultFromWin32(platform::LastWin32Error());
  }
  listeners_.push_back(Listener{Apartment::Current().LowLevel().wrapListenSocketFd(
                                    owned.Release(), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP),
                                remote});
  // The task refers to the list's element, so the listener has to be in the list first.
  AcceptNext(listeners_.back());
  return S_OK;
}

// kj's accept fails at once, not through its promise, when the descriptor is there already.
void ObjectServer::Impl::AcceptNext(Listener& listener) {
  // One accept is outstanding per listener. The handshake runs as a task of its own, so a slow
  // peer does not hold up the next accept.
  tasks_.add(kj::evalNow([&listener] { return listener.receiver->accept(); }).then(
      [this, &listener](kj::Own<kj::AsyncIoStream>&& stream) {
        // A success starts the series of pauses over.
        listener.pause = 0 * kj::SECONDS;
        Accepted(kj::mv(stream), listener.remote);
        AcceptNext(listener);
      },
      [this, &listener](kj::Exception&& failure) { AcceptFailed(listener, failure); }));
}

// The waiting connection stays queued, so the accept is only tried again, after a pause that
// doubles up to kLastAcceptPause while it keeps failing.
void ObjectServer::Impl::AcceptFailed(Listener& listener, const kj::Exception& failure) {
  // Repeated failures wait 10, 20, 40, 80, 160, 320 and 640 ms, then 1 s each time, as twice 640
  // exceeds the limit.
  listener.pause = listener.pause == 0 * kj::SECONDS ? kFirstAcceptPause : kj::min(listener.pause * 2, kLastAcceptPause);
  refusals_.Note("object server: accept failed, trying again: " + std::string(failure.getDescription().cStr()));
  tasks_.add(Apartment::Current().Timer().afterDelay(listener.pause).then([this, &listener] { AcceptNext(listener); }));
}

void ObjectServer::Impl::Accepted(kj::Own<kj::AsyncIoStream>&& stream, bool remote) {
  if (remote) {
    Handshake(kj::mv(stream));
  } else {
    AdmitLocal(kj::mv(stream));
  }
}

void ObjectServer::Impl::AdmitLocal(kj::Own<kj::AsyncIoStream>&& stream) {
  std::string who;
  const LocalPeer peer = ClassifyPeer(*stream, &who);
  if (peer == LocalPeer::kRefused) {
    refusals_.Note("object server: refused " + who);
    // The stream was not moved on, so it is destroyed after the return, which closes the
    // connection.
    return;
  }
  // The empty slot marks the connection as local: it takes no place among the network's and is
  // spared when the keys change. Anyone neither refused nor trusted gets the group's table.
  Admit(kj::mv(stream), kj::Own<PeerSlot>(), peer == LocalPeer::kTrusted ? classes_ : *groupClasses_);
}

// A connection from the network gets a place if there is one, then the key's handshake.
void ObjectServer::Impl::Handshake(kj::Own<kj::AsyncIoStream>&& stream) {
  sockaddr_storage peer{};
  uint length = sizeof peer;
  stream->getpeername(reinterpret_cast<sockaddr*>(&peer), &length);
  const std::string who = AddressText(peer);
  // find instead of [], so that looking up an address leaves no entry behind.
  const auto held = perPeer_.find(who);
  if (remoteTotal_ >= kMaxRemoteConnections || (held != perPeer_.end() && held->second >= kMaxConnectionsPerPeer)) {
    refusals_.Note("object server: refused " + who + ": too many connections");
    return;
  }
  // Taken before the handshake, so that peers which connect and never finish it count towards both
  // limits. An early return below gives the place back.
  auto slot = kj::heap<PeerSlot>(*this, who);
  // Checked now rather than at the next timer tick, so that the handshake does not start with keys
  // up to two seconds old.
  const KeyStatus keys = CheckKeys();
  if (keys != KeyStatus::kOk) {
    refusals_.Note("object server: refused " + who + ": " + KeyStatusText(keys));
    return;
  }
  // The slot travels in the success handler: it passes to the connection when the handshake
  // succeeds and is destroyed with the handler when it fails, which frees the place either way in
  // the end.
  tasks_.add(secure_->Accept(kj::mv(stream))
                 .then(
                     [this, slot = kj::mv(slot)](kj::Own<kj::AsyncIoStream>&& secured) mutable {
                       Admit(kj::mv(secured), kj::mv(slot), classes_);
                     },
                     [this, who](kj::Exception&& failure) {
                       refusals_.Note("object server: refused " + who + ": handshake with the cloud key failed (" +
                                      failure.getDescription().cStr() + ")");
                     }));
}

void ObjectServer::Impl::Admit(kj::Own<kj::AsyncIoStream>&& stream, kj::Own<PeerSlot>&& slot,
                               const ClassTable& classes) {
  auto ended = kj::newPromiseAndFulfiller<void>();
  // Each connection gets its own ClassHostImpl, so the server locks a client took end with its
  // connection.
  connections_.emplace_back(kj::mv(stream), kj::heap<ClassHostImpl>(classes), kj::mv(slot), kj::mv(ended.fulfiller));
  auto connection = std::prev(connections_.end());
  // Whichever comes first, the peer's disconnection or the fulfiller, removes the connection. This
  // must stay the only place that erases it, since the task keeps the iterator.
  tasks_.add(connection->network.onDisconnect().exclusiveJoin(kj::mv(ended.promise)).then([this, connection] {
    connections_.erase(connection);
  }));
}

// A key that is no longer held (a rotation finished, a key replaced) ends the connections from
// other nodes, which may rest on it; their callers connect again with a key held now.
void ObjectServer::Impl::WatchKeys() {
  tasks_.add(Apartment::Current().Timer().afterDelay(kKeyCheckInterval).then([this] {
    // The status can be ignored: CheckKeys has already ended connections where needed, and a
    // handshake reports a bad status itself.
    static_cast<void>(CheckKeys());
    WatchKeys();
  }));
}

KeyStatus ObjectServer::Impl::CheckKeys() {
  const KeyStatus status = secure_->Refresh();
  // Compared whatever the status is, so that a failed read does not hide a change of generation.
  if (secure_->Generation() != keysGeneration_) {
    // Stored before the connections are ended, so that one change is acted on once.
    keysGeneration_ = secure_->Generation();
    EndRemoteConnections();
  }
  return status;
}

void ObjectServer::Impl::EndRemoteConnections() {
  size_t ended = 0;
  for (Connection& connection : connections_) {
    // Skips local connections, which have no slot, and those already told to end but not yet
    // erased, so that they are not counted again.
    if (connection.slot.get() == nullptr || !connection.end->isWaiting()) continue;
    // Only schedules the end: the erase happens later in Admit's task, so the list does not change
    // during this loop.
    connection.end->fulfill();
    ++ended;
  }
  log_("object server: the cloud keys changed; " + std::to_string(ended) + " connections from other nodes ended");
}

LocalPeer ObjectServer::Impl::ClassifyPeer(kj::AsyncIoStream& stream, std::string* who) {
  ucred cred{};
  uint length = sizeof cred;
  // The kernel supplies these credentials for the socket's peer, so they do not depend on anything
  // the peer sends.
  stream.getsockopt(SOL_SOCKET, SO_PEERCRED, &cred, &length);
  *who = "local user " + std::to_string(cred.uid) + " (process " + std::to_string(cred.pid) + ")";
  return ClassifyLocalPeer(cred.uid, cred.gid, cred.pid);
}

ObjectServer::ObjectServer(const ClassTable& classes, LogSink log)
    : impl_(std::make_unique<Impl>(classes, std::move(log))) {}

// Defined here because unique_ptr can destroy Impl only where its type is complete.
ObjectServer::~ObjectServer() = default;

HRESULT ObjectServer::ListenLocal(const std::string& endpoint) { return impl_->ListenLocal(endpoint); }
void ObjectServer::ServeGroupMembersFrom(const ClassTable& classes) { impl_->ServeGroupMembersFrom(classes); }
HRESULT ObjectServer::ListenRemote(RemoteAccess access) { return impl_->ListenRemote(std::move(access)); }
size_t ObjectServer::Connections() const { return impl_->Connections(); }

std::string LocalEndpointOf(const std::string& appId) { return "com-" + CanonicalId(appId); }

}  // namespace com
