// Checks cabinet sets with the independent readers (cabextract, gcab): runs them, extracts a set
// into a folder and compares what comes out with the files that went in.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace testsupport {

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

// A file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// Writes `bytes` to `path`, replacing it.
void WriteBytes(const std::string& path, const std::string& bytes);

// `size` bytes that deflate cannot shrink, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// `size` bytes of lines like a log's, the same for the same seed.
std::string LogText(size_t size, unsigned seed);

// Empty when `cabinet` (the first of its set) passes `cabextract -t` and, extracted into a fresh
// folder `scratch` with `cabextract -d`, gives back exactly `sources` (paths; compared by bare
// name); otherwise what went wrong.
std::string ExtractedMismatch(const std::string& cabinet, const std::vector<std::string>& sources,
                              const std::string& scratch);

// The same for one cabinet with `gcab -t` and `gcab -x`.
std::string GcabMismatch(const std::string& cabinet, const std::vector<std::string>& sources,
                         const std::string& scratch);

}  // namespace testsupport
