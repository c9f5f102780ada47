#include "diagserver/objects/served_classes.h"

#include "diagserver/objects/ast.h"
#include "diagserver/objects/console.h"
#include "diagserver/report/file_retriever.h"
#include "diagserver/report/filter_dumper.h"
#include "diagserver/report/main_dumper.h"
#include "diagserver/registry/remote_registry.h"
#include "diagserver/report/sequential_stream.h"

namespace harrowd {

// Other nodes make what a report needs of this node (AST, whose DumpData the report calls; the
// report's stream comes from the reporting node) and the remote registry; the dumpers, the
// output stream and the console serve this machine's programs only.
void RegisterServedClasses(com::ClassTable& classes, Origin origin) {
  RegisterAstClass(classes, origin);
  RegisterRemoteRegistryClass(classes, origin);
  if (origin == Origin::kRemote) return;
  RegisterMainDumperClass(classes);
  RegisterSequentialStreamClass(classes);
  RegisterFilterDumperClass(classes);
  RegisterFileRetrieverClass(classes);
  RegisterConsoleClass(classes);
}

void RegisterTrayClasses(com::ClassTable& classes) {
  RegisterAstClass(classes);
  RegisterConsoleClass(classes);
}

}  // namespace harrowd
