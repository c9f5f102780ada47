// The ids of the remote registry class that the diagnostics server offers other nodes without
// registering it, and of its interface.
// Safe for concurrent use (constants).
#pragma once

namespace harrowd {

inline constexpr char CLSID_RemoteRegistry[] = "{BCF8F94F-23A7-4BE3-AB38-25B00F60C4E4}";
inline constexpr char IID_IRemoteRegistry[] = "{500087C9-3856-48AE-9FBB-9D7B59392D42}";

}  // namespace harrowd
