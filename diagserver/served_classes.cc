#include "diagserver/served_classes.h"

#include "diagserver/ast.h"
#include "diagserver/console.h"
#include "diagserver/file_retriever.h"
#include "diagserver/filter_dumper.h"
#include "diagserver/main_dumper.h"
#include "diagserver/remote_registry.h"
#include "diagserver/sequential_stream.h"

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

}  // namespace harrowd
