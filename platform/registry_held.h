// What a registry connection has read and keeps, all of one state of the database: the values of
// keys that have few, single values of keys that have many, sub-key names, and which keys exist.
// The state is named by the change count it was read at, or by nothing when it is kept only for
// the snapshot that read it. Thread-compatible: the registry's lock guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

struct RegHeldValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

struct RegHeld {
  // Past this many keys' worth, what is held starts afresh, so that a long walk over a large tree
  // cannot keep all of it.
  static constexpr size_t kMaxKeys = 4096;

  // Whether what is held is the state of the change count `count`.
  bool IsAt(std::optional<uint64_t> count) const { return count.has_value() && at == count; }
  // Drops everything; what is kept from now on is the state of `count`.
  void Forget(std::optional<uint64_t> count);
  // Drops everything when it has grown past kMaxKeys, keeping the state it belongs to.
  void Trim();

  std::optional<uint64_t> at;
  std::unordered_map<int64_t, std::vector<RegHeldValue>> values;  // keys with few values, whole
  std::unordered_set<int64_t> largeKeys;                          // keys read value by value
  // Single values of large keys, by folded name; nothing for a value that does not exist.
  std::unordered_map<int64_t, std::unordered_map<std::string, std::optional<RegHeldValue>>> largeValues;
  std::unordered_map<int64_t, std::vector<std::string>> subKeys;
  std::unordered_map<int64_t, bool> keys;  // keys known to exist, with whether they are volatile
};

}  // namespace platform
