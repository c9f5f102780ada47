// The object server of the test class: serves Echo on its run/ socket, and on TCP when given a
// port and a cloud identifier ("com_test_server [PORT CLOUDID]"); ends when the last object and
// server lock are released, as a local server does.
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
  auto quit = kj::newPromiseAndFulfiller<void>();
  com::ModuleLock::Process().OnLastRelease([&quit] { quit.fulfiller->fulfill(); });
  if (com::Failed(server.ListenLocal(com::LocalEndpointOf(comtest::kEchoAppId)))) return 1;
  if (argc == 3) {
    com::RemoteAccess access;
    access.port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string id = argv[2];
    access.cloudId.assign(id.begin(), id.end());
    if (com::Failed(server.ListenRemote(access))) return 1;
  }
  quit.promise.wait(apartment.WaitScope());
  return 0;
}
