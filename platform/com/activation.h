// Activation: a new object of a class, for the calling thread's apartment. In process when the
// class is linked in (ClassTable::Process); from the machine's server of the class otherwise,
// over its run/ socket, starting the server registered for the class (LocalServer32) when none
// runs, as a service control manager would; from another node's server over TCP, the node named
// by its host name and the connection secured with this machine's cloud key (SecureChannel).
// Connections are kept per apartment and made again once broken.
// Owned by the calling thread (the apartment's); SetRemoteIdentity is safe for concurrent use.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/objects.capnp.h"

namespace com {

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_ALL = 0x17;

// The port an object server listens on for other nodes, unless the application's AppID key says
// otherwise in its "Port" value.
inline constexpr uint16_t kDefaultObjectPort = 7320;

inline constexpr int kServerStartDeadlineMs = 10000;

// How this process reaches other nodes: how a host name becomes an address (the node directory
// first; when it answers nothing, the system resolver is asked), and the folder of the keys it
// secures its connections with (empty: the machine root's keys/ folder). A remote activation
// fails with SEC_E_NO_CREDENTIALS when no key is held, and with SEC_E_LOGON_DENIED when the
// other node's server does not take any of the keys held here.
struct RemoteIdentity {
  std::function<bool(const std::string& host, sockaddr_storage* address)> resolve;
  std::string keyFolder;
};
void SetRemoteIdentity(RemoteIdentity identity);

// What an activation gave: its result and, on success, the object.
struct Activation {
  HRESULT hr;
  wire::Unknown::Client object;
};

// A new object of `clsid` asked for `iid`. `serverName` empty (or this machine's name) means this
// machine. A server that has to be started is waited for up to kServerStartDeadlineMs.
// REQUIRES: not inside a call this apartment serves (Apartment::Await).
HRESULT CreateInstance(std::string_view clsid, uint32_t context, std::string_view serverName,
                       std::string_view iid, wire::Unknown::Client* out);
// The same without waiting, for an object that activates others while it answers a call. Every
// step is limited in time, so the promise always settles.
kj::Promise<Activation> CreateInstanceLater(std::string_view clsid, uint32_t context, std::string_view serverName,
                                            std::string_view iid);

// A new object of `clsid` from the running server of application `appId` on `serverName` (empty:
// this machine, whose server is not started for it): for the classes a server offers without
// registering them, such as the remote registry.
HRESULT CreateInstanceOfApp(std::string_view appId, std::string_view clsid, std::string_view serverName,
                            std::string_view iid, wire::Unknown::Client* out);

// The port the servers of `appId` listen on for other nodes.
uint16_t ObjectPort(const std::string& appId);

// The registered server program of a class and its application id (HKCR\CLSID\{clsid}).
HRESULT RegisteredServer(std::string_view clsid, std::string* program, std::string* appId);

}  // namespace com
