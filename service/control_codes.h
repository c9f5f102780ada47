// What other programs need to reach the configuration manager: its service name, the name of its
// control endpoint (the window class whose presence means it runs) and the user control codes
// that endpoint takes.
// Constants only: safe for concurrent use.
#pragma once

#include <cstdint>

inline constexpr char kConmanServiceName[] = "ConMan";
inline constexpr char kConmanWindowClass[] = "CAIRND_WIND_CLASS-315a59c0-8b25-11d0-89f3-444553540000";

// User control codes; a code is masked with kCtrlMask before it is compared.
inline constexpr uint32_t CMCTRL_DIRINSTANCE = 0x80;
inline constexpr uint32_t CMCTRL_STOP = 0x88;
inline constexpr uint32_t CMCTRL_LEAVE = 0x8A;
inline constexpr uint32_t kCtrlMask = 0x8F;
// Argument bits of CMCTRL_STOP: become an anchor (+1) or give the role up (-1) at the next start.
inline constexpr uint32_t kCtrlAnchorUp = 0x10;
inline constexpr uint32_t kCtrlAnchorDown = 0x20;

// Shutdown commands.
inline constexpr uint32_t SHUT_STOP = 0;
inline constexpr uint32_t SHUT_LEAVE_CLOUD = 2;
inline constexpr uint32_t SHUT_END_CLOUD = 3;
