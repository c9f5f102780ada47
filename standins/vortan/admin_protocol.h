// The administration channel of vortand: the stream socket run/vortand.admin, open to root and
// the machine root's owner. A client sends one command line and reads the answer until the
// engine closes the connection; the answer's first line is "ok" or "error: <why>".
// Safe for concurrent use: constants.
#pragma once

// Commands (numbers decimal or 0x-prefixed hexadecimal):
//   status                       the engine's state, one fact per line
//   pick ID                      posts a PickNode event for pick identifier ID
//   resync INSTANCE              posts a ResyncNodeDir event for INSTANCE
//   event SUBTYPE ARG [KIND]     posts any event record (KIND defaults to the engine's kind)

#include <cstddef>

inline constexpr char kVortanAdminSocket[] = "vortand.admin";
inline constexpr size_t kVortanAdminMaxLine = 256;
inline constexpr char kVortanAdminOk[] = "ok";
