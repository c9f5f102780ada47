// The command line of cairnd as its usage text and its manual page describe it.
// Safe for concurrent use: a constant table.
#pragma once

#include "common/program_doc.h"

const cmdline::ProgramDoc& CairndDoc();
