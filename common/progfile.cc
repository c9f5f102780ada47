/*
 * Two independent lookups return text in a caller's buffer: one joins a file name to the folder
 * recorded in the registry, the other finds a loaded module's file and shortens its name. Both
 * empty the buffer first, if it has any room, so a failure leaves an empty string.
 */
#include "common/progfile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/regkey.h"
#include "platform/syscall.h"

namespace {

constexpr size_t kMaxPath = 260;

// The absolute path of the program or of the library that holds `module`.
std::string ModulePath(const void* module) {
  if (module != nullptr) {
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return "";
    char resolved[PATH_MAX];
    // Links are followed, so a library loaded through a link is named after its target; if that
    // fails, the loader's own name is used.
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  }
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the returned count sets the string's length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (platform::NoteSysFailure(n < 0, "readlink")) return "";
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

uint32_t ProgramFilePath(const char* file, char* buffer, size_t bufferSize) {
  if (bufferSize > 0) buffer[0] = '\0';
  CLRegKey key("Software\\Tarvo\\Trevel\\Configuration\\Utilities", RK_ROOT_MACHINE, RK_READ);
  const std::string folder = key.ReadString("ProgramLocation", "");
  if (folder.empty()) return platform::kErrorCantRead;
  const bool separated = folder.back() == '\\' || folder.back() == '/';
  const std::string path = folder + (separated ? "" : "/") + file;
  if (path.size() + 1 > bufferSize) return platform::kErrorBufferOverflow;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return platform::kErrorSuccess;
}

int ModuleBaseName(const void* module, char* buffer, int bufferSize) {
  if (bufferSize <= 0) return 0;
  buffer[0] = '\0';
  const std::string path = ModulePath(module);
  if (path.empty() || path.size() >= kMaxPath) return 0;
  std::string base = path.substr(path.find_last_of('/') + 1);
  // "/opt/lib/libx.so.2" gives "libx"; a name without a dot is kept whole.
  base = base.substr(0, base.find('.'));
  // A long name is cut rather than refused: with a buffer of 4, "libx" becomes "lib" and 3 is
  // returned.
  if (base.size() > static_cast<size_t>(bufferSize - 1)) base.resize(bufferSize - 1);
  std::memcpy(buffer, base.c_str(), base.size() + 1);
  return static_cast<int>(base.size());
}
