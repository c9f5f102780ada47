// The command line of harrowui as its usage text and its manual page describe it.
// Safe for concurrent use: a constant table.
#pragma once

#include "common/program_doc.h"

namespace trayui {

const cmdline::ProgramDoc& HarrowuiDoc();

}  // namespace trayui
