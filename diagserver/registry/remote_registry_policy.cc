#include "diagserver/registry/remote_registry_policy.h"

#include <algorithm>

#include "diagserver/typelib.h"
#include "platform/registry.h"
#include "platform/registry_names.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

namespace names = platform::regnames;

constexpr std::string_view kProductTree = "Software\\Tarvo\\Trevel";
constexpr std::string_view kDumpers = "Software\\Tarvo\\Trevel\\Components\\Sentrel\\Dumpers";

struct ProtectedValue {
  std::string_view key;
  std::string_view value;
};

constexpr ProtectedValue kProtectedValues[] = {
    {"Software\\Tarvo\\Trevel\\Configuration", "RootDirectory"},
    {"Software\\Tarvo\\Trevel\\Configuration\\Utilities", "ProgramLocation"},
    {"Software\\Tarvo\\Trevel\\Components\\Utilities", "PathName"},
};

KeyNames NamesOf(std::string_view path) {
  KeyNames key;
  static_cast<void>(JoinKeyPath({}, path, &key));
  return key;
}

// `outer` is `inner` or one of the keys above it.
bool Encloses(const KeyNames& outer, const KeyNames& inner) {
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool SameKey(const KeyNames& a, const KeyNames& b) { return a.size() == b.size() && Encloses(a, b); }

// A dumper's registration: a key strictly below Sentrel\Dumpers.
bool IsDumperRegistration(const KeyNames& key) {
  const KeyNames dumpers = NamesOf(kDumpers);
  return key.size() > dumpers.size() && Encloses(dumpers, key);
}

}  // namespace

bool JoinKeyPath(const KeyNames& base, std::string_view path, KeyNames* out) {
  std::vector<std::string_view> parts;
  if (names::SplitKeyPath(path, &parts) != platform::kErrorSuccess) return false;
  *out = base;
  for (std::string_view part : parts) out->push_back(names::Folded(part));
  return true;
}

bool InProductTree(const KeyNames& key) { return Encloses(NamesOf(kProductTree), key); }

bool MayWriteValue(const KeyNames& key, std::string_view name) {
  if (IsDumperRegistration(key)) return false;
  return std::none_of(std::begin(kProtectedValues), std::end(kProtectedValues), [&](const ProtectedValue& p) {
    return SameKey(NamesOf(p.key), key) && names::SameName(p.value, name);
  });
}

bool MayCreateKey(const KeyNames& key) { return !IsDumperRegistration(key); }

// A key whose deletion would take a protected value or the dumpers with it stays.
bool MayDeleteKey(const KeyNames& key) {
  if (IsDumperRegistration(key) || Encloses(key, NamesOf(kDumpers))) return false;
  return std::none_of(std::begin(kProtectedValues), std::end(kProtectedValues),
                      [&](const ProtectedValue& p) { return Encloses(key, NamesOf(p.key)); });
}

bool RemoteWritesAllowed() {
  platform::Registry* registry = platform::Registry::Local();
  if (registry == nullptr) return false;
  platform::RegKey app;
  const std::string path = std::string("Software\\Classes\\AppID\\") + kAppId;
  if (registry->OpenKey(registry->Root(platform::RegRoot::kLocalMachine), path, platform::kRegAccessRead, &app) !=
      platform::kErrorSuccess) {
    return false;
  }
  uint32_t type = platform::kRegNone;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  return registry->QueryValue(app, kRemoteWriteValue, &type, &value, &size) == platform::kErrorSuccess &&
         type == platform::kRegDword && size == sizeof value && value != 0;
}

}  // namespace harrowd
