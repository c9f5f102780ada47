// CLMainDataDumper: the dumper a report calls on each node. It runs every dumper registered under
// Sentrel\Dumpers, in the registry's order, into the same stream: each is listed with its
// description and parameter, then made (in process or from its local server) and asked for its
// data. A dumper that cannot be made leaves a line saying so; one whose call fails is traced and
// the others still run.
// Objects belong to the apartment that serves them.
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

void RegisterMainDumperClass(com::ClassTable& classes);

}  // namespace harrowd
