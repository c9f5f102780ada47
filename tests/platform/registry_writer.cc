// Helper program for the registry's multi-process tests: another process working on the same
// database. It waits for one byte (or end of file) on stdin so that the test can start several
// copies at the same moment, then opens the database and runs one mode:
//   create <db> <count>  creates HKLM\Race\k0 .. k<count-1>; prints each name it created itself
//   node <db> <count>    writes the entry HKLM\Nodes\Node1 for iterations 1..count (0: forever)
//   churn <db> <count>   like node, and also adds HKLM\Churn\e<i> with an entry and drops e<i-3>
// Exit status 0 on success; a failure prints the step and the error number to stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/syscall.h"
#include "tests/platform/registry_node_entry.h"

namespace {

using platform::kErrorSuccess;
using platform::kRegAccessRead;
using platform::kRegAccessWrite;
using platform::RegKey;
using platform::Registry;
using platform::RegRoot;

constexpr uint32_t kReadWrite = kRegAccessRead | kRegAccessWrite;

int Fail(const char* step, uint32_t error) {
  std::fprintf(stderr, "registry_writer: %s failed with %u\n", step, error);
  return 1;
}

int RunCreate(Registry& registry, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = std::string("k").append(std::to_string(i));
    RegKey key;
    bool existed = true;
    uint32_t error = registry.CreateKey(registry.Root(RegRoot::kLocalMachine), "Race\\" + name, 0,
                                        kReadWrite, &key, &existed);
    if (error != kErrorSuccess) return Fail("CreateKey", error);
    if (!existed) std::printf("%s\n", name.c_str());
  }
  return 0;
}

uint32_t WriteChurnEntry(Registry& registry, uint32_t i) {
  RegKey churn;
  bool existed = false;
  RegKey root = registry.Root(RegRoot::kLocalMachine);
  uint32_t error = registry.CreateKey(root, "Churn\\e" + std::to_string(i), 0, kReadWrite, &churn,
                                      &existed);
  if (error == kErrorSuccess) error = regtest::WriteNodeEntry(registry, churn, i);
  if (error != kErrorSuccess || i <= 3) return error;
  return registry.DeleteKey(root, "Churn\\e" + std::to_string(i - 3));
}

int RunNode(Registry& registry, uint32_t count, bool churn) {
  RegKey node;
  bool existed = false;
  uint32_t error = registry.CreateKey(registry.Root(RegRoot::kLocalMachine), "Nodes\\Node1", 0,
                                      kReadWrite, &node, &existed);
  if (error != kErrorSuccess) return Fail("CreateKey", error);
  for (uint32_t i = 1; count == 0 || i <= count; ++i) {
    error = regtest::WriteNodeEntry(registry, node, i);
    if (error != kErrorSuccess) return Fail("WriteNodeEntry", error);
    if (churn && (error = WriteChurnEntry(registry, i)) != kErrorSuccess) {
      return Fail("WriteChurnEntry", error);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer create|node|churn <db> <count>\n");
    return 2;
  }
  char gate = 0;
  if (read(STDIN_FILENO, &gate, 1) < 0) return Fail("read gate", platform::kErrorReadFault);
  uint32_t error = kErrorSuccess;
  std::unique_ptr<Registry> registry = Registry::OpenFile(argv[2], &error);
  if (registry == nullptr) return Fail("OpenFile", error);
  uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::string mode = argv[1];
  if (mode == "create") return RunCreate(*registry, count);
  if (mode == "node" || mode == "churn") return RunNode(*registry, count, mode == "churn");
  std::fprintf(stderr, "registry_writer: unknown mode %s\n", argv[1]);
  return 2;
}
