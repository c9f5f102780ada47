// OFSequentialStream, the output stream of a dump: a file of the report folder (report_folder.h)
// opened once for appending, written by every dumper of every node of a report through
// ICLDumpFileStream, and closed once. Its results follow the stream the dumpers have always
// written to: S_FALSE for a write with no open file or a failed one, and for an Open after the
// first; E_ACCESSDENIED for an Open of a name outside the folder, which leaves the stream unmade. Text and binary mode write the same bytes here
// (this system keeps "\n" line ends in its files); the flag is kept for the callers that ask.
// Objects belong to the apartment that serves them.
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

void RegisterSequentialStreamClass(com::ClassTable& classes);

}  // namespace harrowd
