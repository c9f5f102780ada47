/*
 * Builds the path of a log-type file from the configured folder, the program's base name and a
 * suffix, and finds earlier files of that name by listing the folder. In numbered mode MakeLogPath
 * asks HighestLogGeneration, which takes the maximum over ListLogGenerations. Nothing is cached,
 * so each call goes by the registry and the folder as they are at that moment.
 */
#include "common/logpath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/progfile.h"
#include "common/regkey.h"
#include "platform/host.h"
#include "platform/syscall.h"

namespace {

// The generation number of one file name: the decimal digits after its last dot, 0 otherwise.
long GenerationOf(const std::string& name) {
  // app.log.12 gives 12, while app.log, app.12x and a name ending in a dot give 0.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return 0;
  const char* digits = name.c_str() + dot + 1;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 10);
  return (end == digits || *end != '\0' || number < 0) ? 0 : number;
}

}  // namespace

std::string LogRootDirectory() {
  CLRegKey key("Software\\Tarvo\\Trevel\\Configuration", RK_ROOT_MACHINE, RK_READ);
  // The text is copied into the returned string before the key and the temporary default are
  // destroyed.
  return key.ReadString("RootDirectory", platform::LogDir().c_str());
}

std::vector<LogGeneration> ListLogGenerations(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path full(path);
  const fs::path folder = full.has_parent_path() ? full.parent_path() : fs::path(".");
  const std::string stem = full.filename().string();
  std::vector<LogGeneration> found;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the list is empty.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, stem.size(), stem) != 0) continue;
    // For a path without a folder the bare name is returned, not "./name", so that callers can
    // compare it with their own path.
    found.push_back({full.has_parent_path() ? (folder / name).string() : name, GenerationOf(name)});
  }
  return found;
}

long HighestLogGeneration(const std::string& path) {
  // Stays -1 without a match, which tells "no file" from an unnumbered file, counted as 0.
  long highest = -1;
  for (const LogGeneration& g : ListLogGenerations(path)) highest = std::max(highest, g.number);
  return highest;
}

uint32_t MakeLogPath(char* buffer, size_t bufferSize, const char* suffix, int mode) {
  // Leaves an empty string behind on the error returns below.
  if (bufferSize > 0) buffer[0] = '\0';
  if (suffix == nullptr || *suffix == '\0') suffix = ".log";
  const std::string folder = LogRootDirectory();
  const bool separate = !folder.empty() && folder.back() != '\\' && folder.back() != '/';
  std::string base;
  if (suffix[0] == '.') {
    char name[260];
    if (ModuleBaseName(nullptr, name, sizeof name) == 0) return platform::kErrorFileNotFound;
    base = name;
  }
  std::string path = folder + (separate ? "/" : "") + base + suffix;
  // Equality fails too, as the terminator needs a byte. Testing before the rename means that a
  // name that does not fit moves no file.
  if (path.size() >= bufferSize) return platform::kErrorBufferOverflow;
  if (mode == LOGPATH_OLD) {
    const std::string old = path + ".old";
    std::remove(old.c_str());
    std::rename(path.c_str(), old.c_str());
  } else if (mode == LOGPATH_NUMBERED) {
    if (path.size() + 12 >= bufferSize) return platform::kErrorBufferOverflow;
    // Existing files keep their names and the new one takes the next number: with no match the
    // name stays app.log, and with app.log alone it becomes app.log.1.
    const long highest = HighestLogGeneration(path);
    // Appended apart: "." + string is an insert at the front, which GCC 12 at -O3 takes for an
    // overlapping copy (a false -Wrestrict).
    if (highest >= 0) path.append(".").append(std::to_string(highest + 1));
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return platform::kErrorSuccess;
}
