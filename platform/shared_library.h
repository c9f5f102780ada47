// SharedLibrary: sole owner of one shared object loaded by its bare file name through the
// system's library search (the program's run path, then the system folders), with its symbols
// and the file it was found in. The object is unloaded when its owner goes.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The Windows numbers of the two ways loading can fail.
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;

class SharedLibrary {
 public:
  SharedLibrary() = default;

  // Loads `name`, which must be a bare file name: a name holding a '/' is refused, so that no
  // path can choose the file. 0, or kErrorModNotFound with the loader's words in *why.
  [[nodiscard]] uint32_t Open(const char* name, std::string* why);
  bool IsOpen() const { return m_handle != nullptr; }
  // Unloads the object; its symbols must no longer be in use.
  void Close() { m_handle.reset(); }

  // The address of `symbol`, null when the object lacks it.
  void* Symbol(const char* symbol) const;
  // The full file name the search found; empty when the loader does not tell.
  std::string FileName() const;

 private:
  struct Unload {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Unload> m_handle;
};

}  // namespace platform
