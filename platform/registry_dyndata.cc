/*
 * Answers lookups from two constant tables: a node's number is its index in kNodes, and kValues
 * ties each value to a node and to the reader that computes its bytes. Find walks names down to a
 * node number, which the other calls then take. Only Read runs a reader; enumeration and Info work
 * from the tables alone.
 */
#include "platform/registry_dyndata.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/registry_names.h"
#include "platform/syscall.h"

namespace platform::dyndata {
namespace {

struct Node {
  const char* name;
  int64_t parent;  // -1 for the root
};

// Index = node number.
constexpr Node kNodes[] = {
    {"", -1},
    {"PerfStats", 0},
    {"StatData", 1},
};

using Reader = uint32_t (*)(std::string* data);

struct Value {
  int64_t node;
  const char* name;
  uint32_t type;
  // Must match the length the reader produces, since Info reports it without reading.
  uint32_t size;  // bytes, fixed for each counter
  Reader read;
};

// Major page faults since boot, as /proc/vmstat counts them.
uint32_t ReadPageFaults(std::string* data) {
  std::ifstream in("/proc/vmstat");
  std::string key;
  uint64_t count = 0;
  while (in >> key >> count) {
    if (key != "pgmajfault") continue;
    // The counter travels as its low 32 bits, little-endian, followed by 12 zero bytes.
    data->assign(16, '\0');
    // A count of 4294967298 (2^32 + 2) is stored as 02 00 00 00: the high half is dropped.
    for (int i = 0; i < 4; ++i) (*data)[i] = static_cast<char>((count >> (8 * i)) & 0xff);
    return kErrorSuccess;
  }
  return kErrorReadFault;
}

constexpr Value kValues[] = {
    {2, "VMM\\cPageFaults", kRegBinary, 16, ReadPageFaults},
};

// The index'th entry of `table` that belongs to `node`, or null.
template <typename T, size_t N, typename Owner>
const T* NthOf(const T (&table)[N], Owner owner, int64_t node, uint32_t index) {
  for (const T& entry : table) {
    // The && leaves index alone for entries of other nodes, so it counts down on matches only: for
    // node 0 and index 0 the root (parent -1) is passed over and PerfStats returned.
    if (owner(entry) == node && index-- == 0) return &entry;
  }
  return nullptr;
}

int64_t ChildNamed(int64_t node, std::string_view name) {
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(kNodes)); ++i) {
    if (kNodes[i].parent == node && regnames::SameName(kNodes[i].name, name)) return i;
  }
  return -1;
}

}  // namespace

// `*found` is written only once every name has matched; an empty list gives `node` itself.
bool Find(int64_t node, const std::vector<std::string_view>& names, int64_t* found) {
  for (std::string_view name : names) {
    node = ChildNamed(node, name);
    if (node < 0) return false;
  }
  *found = node;
  return true;
}

bool SubKey(int64_t node, uint32_t index, std::string* name) {
  const Node* child = NthOf(kNodes, [](const Node& n) { return n.parent; }, node, index);
  if (child == nullptr) return false;
  *name = child->name;
  return true;
}

bool ValueName(int64_t node, uint32_t index, std::string* name) {
  const Value* value = NthOf(kValues, [](const Value& v) { return v.node; }, node, index);
  if (value == nullptr) return false;
  *name = value->name;
  return true;
}

uint32_t Read(int64_t node, std::string_view name, uint32_t* type, std::string* data) {
  for (const Value& value : kValues) {
    // The name is compared whole, never split: the backslash in a value name is an ordinary
    // character.
    if (value.node != node || !regnames::SameName(value.name, name)) continue;
    *type = value.type;
    return value.read(data);
  }
  return kErrorFileNotFound;
}

// Node 2, for example, gives no sub-keys and one value, with a name length of 15 and a data length
// of 16.
RegKeyInfo Info(int64_t node) {
  RegKeyInfo info;
  for (const Node& child : kNodes) {
    if (child.parent != node) continue;
    ++info.subKeys;
    info.maxSubKeyLength =
        std::max<uint32_t>(info.maxSubKeyLength, std::string_view(child.name).size());
  }
  for (const Value& value : kValues) {
    if (value.node != node) continue;
    ++info.values;
    info.maxValueNameLength =
        std::max<uint32_t>(info.maxValueNameLength, std::string_view(value.name).size());
    info.maxValueDataLength = std::max(info.maxValueDataLength, value.size);
  }
  return info;
}

}  // namespace platform::dyndata
