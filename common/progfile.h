// Where the programs' files are: the folder that the setup recorded as "ProgramLocation", and the
// base name of a program or library file (its file name cut at the first dot).
// Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

// Joins the program folder and `file` into `buffer`. Returns 0, 1012 (ERROR_CANTREAD) when no
// folder is recorded, or 111 (ERROR_BUFFER_OVERFLOW) when the path does not fit.
uint32_t ProgramFilePath(const char* file, char* buffer, size_t bufferSize);

// The base name of the file holding `module` (an address inside a loaded library), or of the
// program when `module` is null. Returns its length, 0 on any failure.
int ModuleBaseName(const void* module, char* buffer, int bufferSize);
