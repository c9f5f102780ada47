// What another node may do with this machine's registry through the remote registry class: read
// the product's own tree (HKEY_LOCAL_MACHINE\Software\Tarvo\Trevel) and nothing outside it, so
// never Software\Classes, where the class keys name the programs the next activation runs; write
// it only when this machine's setting says so (RemoteRegistryWrite, 32-bit number, in the
// server's AppID key, which lies outside the tree and so cannot be changed remotely; missing or 0
// is read-only); and never the values that name this machine's folders and programs
// (Configuration's "RootDirectory", "ProgramLocation" of Configuration\Utilities, "PathName" of
// Components\Utilities) nor the dumper registrations below Sentrel\Dumpers, whose classes and
// parameters every report runs. Keys are named by their path from HKEY_LOCAL_MACHINE.
// Safe for concurrent use (pure functions, and a registry read for the setting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harrowd {

// The names of a key's path from HKEY_LOCAL_MACHINE, in the case they compare in.
using KeyNames = std::vector<std::string>;

// The value of the server's AppID key that lets other nodes write the product tree.
inline constexpr char kRemoteWriteValue[] = "RemoteRegistryWrite";

// Bounds of one remote registry object (one activation by another node): the keys it holds open,
// its own root included, and the size of a value it writes; and the keys all of them hold.
inline constexpr size_t kMaxRemoteOpenKeys = 256;
inline constexpr size_t kMaxRemoteOpenKeysTotal = 4096;
inline constexpr uint32_t kMaxRemoteValueSize = 64 * 1024;

// `base` followed by the names of `path` ("" is `base` itself); false for a path the registry
// would refuse (empty names, over-long names).
bool JoinKeyPath(const KeyNames& base, std::string_view path, KeyNames* out);

// At or below Software\Tarvo\Trevel.
bool InProductTree(const KeyNames& key);

// Whether a remote caller may set or delete the value `name` of `key`, create or delete `key`.
// REQUIRES: the key is in the product tree.
bool MayWriteValue(const KeyNames& key, std::string_view name);
bool MayCreateKey(const KeyNames& key);
bool MayDeleteKey(const KeyNames& key);

// The served machine's setting: true when other nodes may write at all.
bool RemoteWritesAllowed();

}  // namespace harrowd
