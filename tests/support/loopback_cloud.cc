/*
 * Prepares a machine root by running the registry command once per value, and builds the command
 * prefix that isolates a program on its own loopback. The two halves are independent: one writes
 * configuration under a given root, the other only probes the host and returns words to put before
 * a program's path.
 */
#include "tests/support/loopback_cloud.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host.h"
#include "tests/support/run_trevel.h"

namespace testsupport {
namespace {

constexpr char kEngineKey[] = "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine";

// The 18-byte address forms: length 6, family 2, port (network order), IPv4, eight zero bytes.
constexpr char kEntryAddress[] = "060002001C957F000001" "0000000000000000";  // 127.0.0.1:7317
// The port bytes are zero here, while the entry address carries 1C95, which is 7317.
constexpr char kLocalAddress[] = "06000200" "00007F000001" "0000000000000000";  // 127.0.0.1
constexpr char kTestGroup[] = "06000200" "1D0FEFFF4701" "0000000000000000";    // 239.255.71.1:7439

struct Value {
  std::string key;
  std::string name;
  std::string type;
  std::string data;
};

// Stops at the first value that fails; those already written stay in the root.
bool SetAll(const std::string& root, const std::vector<Value>& values) {
  for (const Value& v : values) {
    if (RunTrevelIn(root, {"reg", "set", v.key, v.name, v.type, v.data}).status != 0) return false;
  }
  return true;
}

}  // namespace

bool WriteLoopbackCloud(const std::string& root, const std::string& cloudName) {
  const std::string params = std::string(kEngineKey) + "\\Parameters";
  const std::string conman = std::string(kEngineKey) + "\\ConmanParams";
  const std::string node = platform::ComputerName();
  // The computer name is both the NodeName value and the directory key, so the two must stay
  // equal. An empty name returns false before anything is written.
  const std::string entry = std::string(kEngineKey) + "\\NodeDirectory\\" + node;
  return !node.empty() &&
         SetAll(root, {
                          {params, "CloudName", "REG_SZ", cloudName},
                          {params, "NodeName", "REG_SZ", node},
                          {params, "CloudId", "REG_BINARY", "0102030405060708"},
                          {params, "DirectoryInstance", "REG_DWORD", "1"},
                          {conman, "LocalAddress", "REG_BINARY", kLocalAddress},
                          {conman, "MulticastAddress", "REG_BINARY", kTestGroup},
                          {entry, "Clid", "REG_BINARY", "00000000"},
                          {entry, "PermaClid", "REG_BINARY", "01001122334455c0"},
                          {entry, "NetAddr", "REG_BINARY", kEntryAddress},
                          {entry, "Anchor", "REG_DWORD", "1"},
                          {entry, "Type", "REG_DWORD", "8"},
                          {entry, "Votes", "REG_DWORD", "1"},
                      });
}

std::vector<std::string> PrivateLoopbackWrapper() {
  // Tried once per process with the same unshare and ip steps as the real command, and the answer
  // is kept.
  static const bool usable = std::system("unshare -rn ip link set lo up >/dev/null 2>&1") == 0;
  if (!usable) return {};
  // The last "sh" becomes $0, so the words the caller appends start at $1 and "$@" passes them on
  // intact. exec replaces the shell, so a signal sent to the started process reaches the program
  // itself.
  return {"/usr/bin/unshare", "-rn", "/bin/sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
}

}  // namespace testsupport
