// Reads the headers of one cabinet file: the header with its neighbours' names, the folders and
// the file entries, every length checked against the bytes that remain. Data blocks are not read.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>
#include <vector>

#include "diagserver/cab/cab_format.h"

namespace harrowd {

struct CabinetEntry {
  cab::FileFields fields;
  std::string name;
};

struct CabinetHeaders {
  cab::HeaderFields header;
  std::string prevCabinet, prevDisk;  // empty without the previous-cabinet flag
  std::string nextCabinet, nextDisk;  // empty without the next-cabinet flag
  std::vector<cab::FolderFields> folders;
  std::vector<CabinetEntry> files;
};

// The headers of `bytes`, the start of a cabinet file (its headers at least); false with `why`
// for anything that is not a well-formed cabinet header.
bool DecodeCabinetHeaders(const std::string& bytes, CabinetHeaders* out, std::string* why);

// The same for the file at `path`.
bool ReadCabinetHeaders(const std::string& path, CabinetHeaders* out, std::string* why);

}  // namespace harrowd
