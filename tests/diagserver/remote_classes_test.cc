// What other nodes may make of this server: the AST class, whose DumpData a report calls, and
// the remote registry. The dumpers (which read files and run the debugger), the output stream
// (which writes files) and the console (settings and alerts of this machine's user) are made for
// this machine's programs only.
#include <gtest/gtest.h>

#include "diagserver/objects/console.h"
#include "diagserver/registry/remote_registry_ids.h"
#include "diagserver/objects/served_classes.h"
#include "diagserver/typelib.h"
#include "platform/com/apartment.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

TEST(RemoteClassesTest, OtherNodesMakeOnlyWhatAReportAndTheRemoteRegistryNeed) {
  static_cast<void>(com::Apartment::Current());
  com::ClassTable local;
  RegisterServedClasses(local, Origin::kLocal);
  com::ClassTable remote;
  RegisterServedClasses(remote, Origin::kRemote);
  struct Case {
    const char* clsid;
    bool remote;
  } const cases[] = {
      {CLSID_AST, true},
      {CLSID_RemoteRegistry, true},
      {CLSID_CLMainDataDumper, false},
      {CLSID_OFSequentialStream, false},
      {CLSID_CLFilterDumper, false},
      {CLSID_CLFileRetriever, false},
      {CLSID_SentrelConsole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    EXPECT_TRUE(local.Has(c.clsid));
    EXPECT_EQ(remote.Has(c.clsid), c.remote);
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(remote.Create(c.clsid, &object), c.remote ? com::S_OK : com::REGDB_E_CLASSNOTREG);
  }
}

}  // namespace
}  // namespace harrowd
