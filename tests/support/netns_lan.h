// A private LAN of network namespaces for one test (scripts/netns-lan): a bridge and `nodes`
// node namespaces with the addresses 192.0.2.1 .. 192.0.2.N, named after the test process, taken
// down again when the object goes, whatever the test's outcome. The script's path comes from the
// NETNS_LAN_SCRIPT compile definition of the test program.
// Owned by the test's thread.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class NetnsLan {
 public:
  explicit NetnsLan(int nodes);
  ~NetnsLan();
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;

  // False when namespaces cannot be made on this host (no `ip netns`, no privilege); the test
  // then skips.
  bool Ok() const { return m_ok; }
  // "192.0.2.k".
  static std::string Address(int k);
  // The command words that run a program inside node k (the program's path and arguments follow).
  std::vector<std::string> Enter(int k) const;

 private:
  std::string m_name;
  bool m_ok = false;
};

}  // namespace testsupport
