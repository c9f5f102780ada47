// CLFileRetriever: the dumper that copies one file of the report folder, named by its parameter
// (report_folder.h), into the dump stream in blocks of 100 bytes. A file that cannot be read
// gives the system's error as a failure; one outside the folder is refused (E_ACCESSDENIED).
// Objects belong to the apartment that serves them.
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

void RegisterFileRetrieverClass(com::ClassTable& classes);

}  // namespace harrowd
