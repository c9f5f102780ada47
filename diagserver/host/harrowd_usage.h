// The command line of harrowd as its usage text and its manual page describe it.
// Safe for concurrent use: a constant table.
#pragma once

#include "common/program_doc.h"

namespace harrowd {

const cmdline::ProgramDoc& HarrowdDoc();

}  // namespace harrowd
