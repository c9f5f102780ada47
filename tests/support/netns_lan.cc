/*
 * Drives the LAN script through the shell: the constructor brings the namespaces up and records
 * success, and the destructor takes them down even if that failed.
 */
#include "tests/support/netns_lan.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {
namespace {

// Runs the script quietly; true when it succeeded.
bool Script(const std::string& args) {
  const std::string command = std::string(NETNS_LAN_SCRIPT) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The modulus keeps the name to eight characters at most: process 12345678 gives "t2345678".
NetnsLan::NetnsLan(int nodes) : m_name(std::string("t").append(std::to_string(getpid() % 10'000'000))) {
  m_ok = std::system("ip netns list >/dev/null 2>&1") == 0 && Script("up " + m_name + " " + std::to_string(nodes));
}

NetnsLan::~NetnsLan() { Script("down " + m_name); }

std::string NetnsLan::Address(int k) { return std::string("192.0.2.").append(std::to_string(k)); }

std::vector<std::string> NetnsLan::Enter(int k) const {
  return {NETNS_LAN_SCRIPT, "exec", m_name, std::to_string(k)};
}

}  // namespace testsupport
