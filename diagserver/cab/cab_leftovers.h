// Finds what packing a technical report left in the report directory when it did not finish (the
// server killed meanwhile) and removes it before the next report packs: cabinets still under
// their temporary names, the cabinets of a set that is not whole or that come after its last
// one, and the ".bak" backup of a first cabinet that was never written again. Only the names the
// report's own cabinets take are looked at; every other file of the directory stays.
// Thread-compatible: callers synchronise (one report at a time packs into the directory).
#pragma once

#include <string>
#include <vector>

namespace harrowd {

// Removes the leftovers among the files of `directory` named `prefix` + "<time>_<number>.cab"
// (the time in 14 digits, the number from 1), that name followed by ".bak" (number 1 only), or
// that name followed by a temporary's ".XXXXXX". Returns the names removed, set by set in the
// order of their times.
std::vector<std::string> RemoveCabinetLeftovers(const std::string& directory,
                                                const std::string& prefix);

}  // namespace harrowd
