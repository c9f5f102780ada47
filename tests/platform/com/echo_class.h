// The test class Echo: its ids, registration in a class table, and its registration in the
// registry as a local server class whose program is the test server.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/class_table.h"

namespace comtest {

inline constexpr char kEchoClsid[] = "{5E1B0A61-6C2D-4E0F-9A31-7B4C2D1E0F01}";
inline constexpr char kEchoIid[] = "{5E1B0A61-6C2D-4E0F-9A31-7B4C2D1E0F02}";
inline constexpr char kEchoAppId[] = "{5E1B0A61-6C2D-4E0F-9A31-7B4C2D1E0F03}";

void RegisterEchoClass(com::ClassTable& table);

// HKCR\CLSID\{clsid} with AppID and LocalServer32 = `program`.
bool RegisterEchoServer(const std::string& program);

// HKCR\AppID\{appid} "Port": the TCP port the test server serves other machines on.
bool SetEchoServerPort(uint16_t port);

}  // namespace comtest
