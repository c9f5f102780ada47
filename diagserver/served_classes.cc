#include "diagserver/served_classes.h"

#include "diagserver/ast.h"
#include "diagserver/console.h"
#include "diagserver/file_retriever.h"
#include "diagserver/filter_dumper.h"
#include "diagserver/main_dumper.h"
#include "diagserver/remote_registry.h"
#include "diagserver/sequential_stream.h"

namespace harrowd {

void RegisterServedClasses(com::ClassTable& classes, Origin origin) {
  RegisterAstClass(classes, origin);
  RegisterMainDumperClass(classes);
  RegisterSequentialStreamClass(classes);
  RegisterFilterDumperClass(classes);
  RegisterFileRetrieverClass(classes);
  RegisterConsoleClass(classes, origin);
  RegisterRemoteRegistryClass(classes);
}

}  // namespace harrowd
