/*
 * Builds the node list by walking the subkeys of NodeDirectory and turning each into a DNodeFacts.
 * An entry that fails is counted and passed over, so the rest still load. The instance number
 * comes from a separate key and is read first, so it is returned even when there is no directory.
 */
#include "standins/vortan/registry_directory.h"

#include <cstring>
#include <string>

#include "common/regkey.h"
#include "platform/registry.h"

namespace {

// A REG_BINARY of exactly `size` bytes into `out`; false otherwise.
bool ReadExact(CLRegKey& key, const char* name, void* out, uint32_t size) {
  const CLRegValue value = key.ReadBinary(name, nullptr, 0);
  // The size must match before the copy, because the callers pass fixed arrays of exactly that
  // many bytes.
  if (value.type != platform::kRegBinary || value.size != size) return false;
  std::memcpy(out, value.data, size);
  return true;
}

// One entry; false when a value is missing or malformed, or the entry is not valid.
bool ReadNode(const CLRegKey& directory, const std::string& name, DNodeFacts* facts) {
  if (name.empty() || name.size() > MAX_NODENAME_LENGTH) return false;
  CLRegKey key(name.c_str(), directory, RK_READ | RK_OPEN);
  std::array<uint8_t, kClidBytes> clid;
  std::array<uint8_t, kPermaClidBytes> perma;
  AddrForm addr;
  if (!key.Ok() || !ReadExact(key, "Clid", clid.data(), clid.size()) ||
      !ReadExact(key, "PermaClid", perma.data(), perma.size()) ||
      !ReadExact(key, "NetAddr", addr.data(), addr.size())) {
    return false;
  }
  facts->SetNodeName(name);
  facts->SetClid(DClid::FromBytes(clid));
  facts->SetPermaClid(DPermaClid::FromBytes(perma));
  facts->SetNetAddr(DNetAddr(addr));
  // Unlike the three binary values above, these have defaults: an entry without them reads as a
  // non-anchor of unknown type.
  facts->SetAnchor(key.ReadDword("Anchor", 0) != 0);
  facts->SetType(key.ReadDword("Type", NODE_TYPE_UNKNOWN));
  // This relies on SetAnchor having run. A non-anchor gets 0 votes whatever its key holds, and an
  // anchor without the value gets 1.
  facts->SetVotes(facts->IsAnchor() ? key.ReadDword("Votes", 1) : 0);
  return facts->IsValidEntry();
}

}  // namespace

RegistryDirectory ReadRegistryDirectory() {
  RegistryDirectory out;
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  out.instance = parameters.ReadDword("DirectoryInstance", 0);
  CLRegKey directory("NodeDirectory", RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  if (!directory.Ok()) return out;
  while (const char* name = directory.EnumKey()) {
    // A fresh record for each entry keeps fields of a rejected one out of the next.
    DNodeFacts facts;
    if (ReadNode(directory, name, &facts)) {
      out.nodes.push_back(facts);
    } else {
      ++out.skipped;
    }
  }
  return out;
}
