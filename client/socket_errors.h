// The socket error numbers that the configuration manager's statuses carry for failed socket
// calls (the numbering every peer and the status catalogue know), and the mapping from errno.
// Safe for concurrent use: constants and a pure function.
#pragma once

#include <cstdint>

#include "service/status_type.h"

inline constexpr ClStatus WSAEINTR = ClStatus::Socket(10004);
inline constexpr ClStatus WSAEBADF = ClStatus::Socket(10009);
inline constexpr ClStatus WSAEACCES = ClStatus::Socket(10013);
inline constexpr ClStatus WSAEFAULT = ClStatus::Socket(10014);
inline constexpr ClStatus WSAEINVAL = ClStatus::Socket(10022);
inline constexpr ClStatus WSAEMFILE = ClStatus::Socket(10024);
inline constexpr ClStatus WSAEWOULDBLOCK = ClStatus::Socket(10035);
inline constexpr ClStatus WSAENOTSOCK = ClStatus::Socket(10038);
inline constexpr ClStatus WSAEDESTADDRREQ = ClStatus::Socket(10039);
inline constexpr ClStatus WSAEMSGSIZE = ClStatus::Socket(10040);
inline constexpr ClStatus WSAENOPROTOOPT = ClStatus::Socket(10042);
inline constexpr ClStatus WSAEPROTONOSUPPORT = ClStatus::Socket(10043);
inline constexpr ClStatus WSAEOPNOTSUPP = ClStatus::Socket(10045);
inline constexpr ClStatus WSAEAFNOSUPPORT = ClStatus::Socket(10047);
inline constexpr ClStatus WSAEADDRINUSE = ClStatus::Socket(10048);
inline constexpr ClStatus WSAEADDRNOTAVAIL = ClStatus::Socket(10049);
inline constexpr ClStatus WSAENETDOWN = ClStatus::Socket(10050);
inline constexpr ClStatus WSAENETUNREACH = ClStatus::Socket(10051);
inline constexpr ClStatus WSAECONNRESET = ClStatus::Socket(10054);
inline constexpr ClStatus WSAENOBUFS = ClStatus::Socket(10055);
inline constexpr ClStatus WSAENOTCONN = ClStatus::Socket(10057);
inline constexpr ClStatus WSAESHUTDOWN = ClStatus::Socket(10058);
inline constexpr ClStatus WSAECONNREFUSED = ClStatus::Socket(10061);
inline constexpr ClStatus WSAEHOSTUNREACH = ClStatus::Socket(10065);

// The socket error for errno `err`; errors that sockets do not name map as any other system error
// does (platform::Win32FromErrno).
ClStatus SocketErrorFromErrno(int err);
