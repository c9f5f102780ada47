// The object server of the test class: serves Echo on its run/ socket, and on TCP at 127.0.0.1
// when given a port, secured with the keys of the machine root or of the given key folder
// ("com_test_server [PORT [KEYFOLDER]]"); ends when the last object and server lock are
// released, as a local server does.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/com/object_server.h"
#include "tests/platform/com/echo_class.h"

int main(int argc, char** argv) {
  com::Apartment& apartment = com::Apartment::Current();
  com::ClassTable classes;
  comtest::RegisterEchoClass(classes);
  com::ObjectServer server(classes, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  // Members of the machine root's group are served a table of their own, empty here.
  const com::ClassTable groupClasses;
  server.ServeGroupMembersFrom(groupClasses);
  auto quit = kj::newPromiseAndFulfiller<void>();
  com::ModuleLock::Process().OnLastRelease([&quit] { quit.fulfiller->fulfill(); });
  if (com::Failed(server.ListenLocal(com::LocalEndpointOf(comtest::kEchoAppId)))) return 1;
  if (argc >= 2) {
    com::RemoteAccess access;
    access.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    access.address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (argc >= 3) access.keyFolder = argv[2];
    if (com::Failed(server.ListenRemote(access))) return 1;
  }
  quit.promise.wait(apartment.WaitScope());
  return 0;
}
